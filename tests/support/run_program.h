// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Running a program from a test, without a shell, and collecting what it printed.

#include <chrono>
#include <string>
#include <vector>

namespace TestSupport {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it could not start, was killed or ran too long
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv[0] (a path, or a name looked up on the PATH) with the rest as its arguments, in
// this process's environment, and waits for it; a run longer than timeout is killed.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace TestSupport
