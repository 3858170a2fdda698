// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/scratch_folder.h"

// Starts a program with its standard output and error sent to files in a scratch folder, polls
// until it ends or the deadline passes, then reads both files back. The folder lasts until
// runProgram returns, so the output is copied out first.
extern char** environ;

namespace TestSupport {

namespace {

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The exit status of pid, or -1 when it was killed, ended by a signal or ran past deadline.
int waitFor(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
        // With WNOHANG this gives 0 while the program still runs. Asking before the deadline check
        // lets a program that has already ended keep its own status.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            // A killed child stays a zombie until it is waited for; a signal may interrupt that
            // wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    // Files rather than pipes: a program that fills one stream while we read the other cannot
    // block.
    const ScratchFolder streams("run");
    const auto out = streams / "out", err = streams / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The argument array needs writable char pointers, so they point into this copy, which must
    // stay unchanged until the spawn.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    ProgramRun run;
    pid_t pid = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // When the start fails, status stays -1, and a stream file that was not created reads as
    // empty.
    if (::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0)
        run.status = waitFor(pid, deadline);
    posix_spawn_file_actions_destroy(&actions);
    run.out = contentsOf(out);
    run.err = contentsOf(err);
    return run;
}

}  // namespace TestSupport
