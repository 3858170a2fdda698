// SPDX-License-Identifier: GPL-3.0-or-later
// Black-box tests of the tessary binary's start-up failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_folder.h"

// Starts the built program as a child process and judges it by its exit status and by what it
// wrote to its two output streams. A typical test puts a manifest on disk with writeManifest,
// passes its path to runTessary and compares the outcome with the expected refusal. Refusals end
// with status 1 and a message on stderr; help and version end with 0. Many messages are compared
// in full, so a change of wording, punctuation or line ends in the program has to be repeated
// here.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using Outcome = TestSupport::ProgramRun;

// A start-up that hangs (a photo that blocks its reader) is ended after a minute: status -1.
Outcome runTessary(const std::vector<std::string>& args) {
    // The first element is the program's full path under the build folder, so a copy installed
    // elsewhere on PATH is not the one tested.
    std::vector<std::string> argv{std::string(TESSARY_BINARY_DIR) + "/tessary"};
    argv.insert(argv.end(), args.begin(), args.end());
    return TestSupport::runProgram(argv);
}

// The folder is created on the first call and then shared by the later tests of this process, so
// files in it need distinct names or have to be removed after use.
const TestSupport::ScratchFolder& scratch() {
    static const TestSupport::ScratchFolder folder("entry");
    return folder;
}

fs::path writeManifest(const std::string& name, const std::string& json) {
    // The stream is a temporary that closes at the end of its statement. The text is therefore on
    // disk before the path is returned and a child process opens it. An earlier file of the same
    // name is overwritten.
    const fs::path path = scratch() / name;
    std::ofstream(path) << json;
    return path;
}

const std::string kUsage = "Start Tessary from Lightroom Classic\u2019s Plug-in Extras menu.\n";

// Started by hand, the sentence is followed by the ways in on Linux; two arguments give the
// sentence alone.
TEST(Entry, WrongArgumentCountPrintsUsage) {
    const std::string byHand =
        kUsage +
        "On Linux, choose Tessary as the export module\u2019s target storage in darktable, open "
        "the photos with Tessary from a file manager, or run tessary-open PHOTO\u2026\n";
    // Both pairs hold a vector and a string, so they form one list. No argument gives the long
    // text, two give the short one, and both exit with 1.
    for (const auto& [args, expected] : {std::pair{std::vector<std::string>{}, byHand},
                                         std::pair{std::vector<std::string>{"a", "b"}, kUsage}}) {
        const Outcome run = runTessary(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, expected);
        EXPECT_EQ(run.out, "");
    }
}

TEST(Entry, HelpAndVersionNeedNoManifest) {
    const Outcome help = runTessary({"--help"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the start, so this checks the first
    // line of the help and leaves the rest of it free to change.
    EXPECT_EQ(help.out.rfind("Usage: tessary JOB.json\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome version = runTessary({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tessary ") + TESSARY_VERSION + "\n");
    // A manifest literally named like an option is still reachable through its folder.
    const Outcome dashed = runTessary({"./--help"});
    // Status 1 with the path in the message shows that the argument was treated as a manifest;
    // taken as the option it would have ended with 0.
    EXPECT_EQ(dashed.status, 1);
    EXPECT_NE(dashed.err.find("./--help"), std::string::npos) << dashed.err;
    EXPECT_EQ(dashed.out, "");
}

TEST(Entry, MissingManifestNamesPathAndReason) {
    const Outcome run = runTessary({"/nonexistent/job.json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/nonexistent/job.json"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    // One newline in total, together with the check that the text ends in one, means that the
    // whole error is a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_EQ(run.out, "");
}

TEST(Entry, UnreadableManifestsNameTheFileAndTheReason) {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folders.
    const fs::path dir =
        fs::temp_directory_path() / ("tessary-entry-dir-" + std::to_string(getpid()));
    // This makes job.json itself a directory: the path exists, yet it cannot be read as a file.
    fs::create_directories(dir / "job.json");
    // Sparse: refused by its size, so nothing of it is ever held in memory.
    const fs::path huge = dir / "huge.json";
    // The file has to exist before it can be resized, and the temporary stream has closed it by
    // then.
    std::ofstream(huge) << "{";
    // 32 << 20 is 33,554,432 bytes, so the file is 33,554,433 bytes long, the smallest size above
    // the limit.
    fs::resize_file(huge, (std::uintmax_t(32) << 20) + 1);
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "job.json").string(),
         "Cannot read the job manifest " + (dir / "job.json").string() + ": Is a directory\n"},
        {huge.string(), "The job manifest " + huge.string() + " is larger than 32 MiB.\n"},
        // No size to check: cut off once more than the limit has arrived.
        {"/dev/zero", "The job manifest /dev/zero is larger than 32 MiB.\n"},
    };
    for (const auto& [path, message] : cases) {
        const Outcome run = runTessary({path});
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
    }
    fs::remove_all(dir);
}

TEST(Entry, InvalidManifestPrintsDecoderError) {
    // The receipt is valid JSON of the wrong type. Only the key's name is looked for, as the rest
    // of the sentence is the decoder's wording.
    const fs::path path =
        writeManifest("tessary-entry-bad.json", R"({"inputs": [], "receipt": 3})");
    const Outcome run = runTessary({path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("receipt"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    fs::remove(path);
}

TEST(Entry, ARefusedPathIsOneSentenceWithoutTheDecodersPrefix) {
    // In a raw string the escape stays six plain characters in the file; it becomes a NUL only
    // when the JSON is decoded.
    const fs::path path =
        writeManifest("tessary-entry-nul.json",
                      R"({"inputs": [{"path": "a.png\u0000.x", "name": "a", "original": "a.png"}],
            "receipt": "/tmp/r", "directory": "/tmp"})");
    const Outcome run = runTessary({path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "The job manifest\u2019s /inputs/0/path contains a NUL character.\n");
    fs::remove(path);
}

// The relative paths of a manifest name files beside it, wherever the editor was started: here
// the receipt is the job's own photo, and is refused under the manifest's folder.
TEST(Entry, RelativePathsAreTakenFromTheManifestsFolder) {
    // The content is no real TIFF, which does not matter because the receipt is refused first. Two
    // inputs are listed because a job with one is refused for its count.
    const fs::path photo = scratch() / "photo.tif";
    std::ofstream(photo) << "pixels";
    const fs::path path = writeManifest("tessary-entry-relative.json", R"({"inputs": [
        {"path": "photo.tif", "name": "a", "original": "photo.tif"},
        {"path": "photo.tif", "name": "b", "original": "photo.tif"}],
        "receipt": "photo.tif", "directory": "."})");
    const Outcome run = runTessary({path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "The receipt file " + photo.string() + " is one of the job\u2019s photos.\n");
    fs::remove(path);
}

TEST(Entry, OnePhotoIsRefused) {
    // The photo need not exist: the expected error is about the count, not about a file that
    // cannot be read.
    const fs::path path =
        writeManifest("tessary-entry-one.json",
                      R"({"inputs": [{"path": "/x.tif", "name": "x", "original": "/x.tif"}],
            "receipt": "/tmp/r", "directory": "/tmp"})");
    const Outcome run = runTessary({path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Tessary needs at least two photos.\n");
    EXPECT_EQ(run.out, "");
    fs::remove(path);
}

// A job whose photo 0 lies at photo and photo 1 at second; the receipt at receipt.
std::string jobOf(const fs::path& photo, const fs::path& second, const fs::path& receipt) {
    // Paths go into the JSON without escaping, so they must hold no quote or backslash. The name
    // "first" is what error messages call photo 0.
    return "{\"inputs\": [{\"path\": \"" + photo.string() +
           "\", \"name\": \"first\", \"original\": \"" + photo.string() + "\"}, {\"path\": \"" +
           second.string() + "\", \"name\": \"second\", \"original\": \"" + second.string() +
           "\"}], \"receipt\": \"" + receipt.string() + "\", \"directory\": \"/tmp\"}";
}

TEST(Entry, ReceiptOnAPhotoIsRefusedBeforeAnythingIsRead) {
    // The receipt reaches b.jpg by way of sub/.., so comparing the two paths as text would miss
    // the match. The folder sub is created so that the detour can be followed on disk.
    const fs::path dir =
        fs::temp_directory_path() / ("tessary-entry-rcpt-" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    const fs::path path =
        writeManifest("tessary-entry-receipt.json",
                      jobOf(dir / "a.jpg", dir / "b.jpg", dir / "sub" / ".." / "b.jpg"));
    const Outcome run = runTessary({path.string()});
    EXPECT_EQ(run.status, 1);
    // The message repeats the receipt's path as the manifest spelled it, with the detour still in
    // it.
    EXPECT_EQ(run.err, "The receipt file " + (dir / "sub" / ".." / "b.jpg").string() +
                           " is one of the job\u2019s photos.\n");
    // Neither photo was ever created, so this shows that the refused receipt was not written in
    // the photo's place.
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
    fs::remove(path);
    fs::remove_all(dir);
}

TEST(Entry, PhotoThatIsNotARegularFileIsRefusedAtOnce) {
    const fs::path dir =
        fs::temp_directory_path() / ("tessary-entry-fifo-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The pipe has no writer, so a plain open for reading would block. Without the pipe the first
    // round would test a missing file instead, hence the assertion.
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    // Three kinds of path that are not regular files: one that blocks, one that never ends and a
    // directory. All must give the same message.
    for (const fs::path& photo : {dir / "pipe.jpg", fs::path("/dev/zero"), dir}) {
        const fs::path path = writeManifest("tessary-entry-fifo.json",
                                            jobOf(photo, dir / "b.jpg", dir / "receipt.txt"));
        const Outcome run = runTessary({path.string()});
        EXPECT_EQ(run.status, 1) << photo << " (-1: still reading after a minute)";
        // The second photo does not exist either, but the error has to name the first.
        EXPECT_EQ(run.err, "Cannot read first.\n\nNot a regular file\n") << photo;
        fs::remove(path);
    }
    fs::remove_all(dir);
}

}  // namespace
