// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher against stand-in editors: small shell scripts that record what they were given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "app/open/launcher.h"
#include "engine/platform/decoder.h"
#include "job/job.h"
#include "job/tessary_error.h"
#include "support/run_program.h"
#include "support/scratch_folder.h"

// Calls Launcher::run inside the test process and checks what the launcher hands to an editor,
// prints, returns and leaves on disk. The editor is a shell script under root/bin, written by
// fakeEditor, which files what it received beside itself; after launch returns the status and both
// output streams, recorded reads those files back. The fixture points TMPDIR at an empty folder
// for each test, so tmpIsEmpty shows whether a private folder survived the run. Calling fakeEditor
// again replaces the script, which is how the table-driven tests change the editor's behaviour.
// The last test starts the built binary as a separate program instead.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care must check for existence separately. Reading to the end of the stream rather than asking
// for a size also works for /proc files, which report a size of 0.
std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream s;
    s << file.rdbuf();
    return s.str();
}

std::string ownSignalLine(const std::string& key) {
    std::istringstream status(slurp("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return line;
    return "";
}

// A scratch folder that is also the launcher's TMPDIR, so a private folder left behind shows.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first, since root and tmp are both derived from the scratch folder's path.
        scratch.emplace("open");
        root = scratch->path();
        tmp = root / "tmp";
        fs::create_directory(tmp);
        const char* previous = std::getenv("TMPDIR");
        // The value must be copied before setenv runs, because the pointer from getenv may not
        // stay valid once the variable is changed.
        if (previous) previousTmp = previous;
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    // An empty previousTmp stands for "was not set", so the variable is then removed instead of
    // being set to an empty string. TMPDIR is put back before the folder is deleted, so it does
    // not name a missing folder.
    void TearDown() override {
        if (previousTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmp.c_str(), 1);
        fs::remove_all(root);
    }

    // A stand-in editor: records its arguments, its manifest, the manifest folder and that
    // folder's mode and its own blocked-signal mask next to itself, then runs body.
    fs::path fakeEditor(const std::string& body) {
        const fs::path script = root / "bin" / "tessary";
        fs::create_directories(script.parent_path());
        // The mask is read with builtins only: while the shell forks a command it blocks every
        // signal for a moment, and a command reading the shell's status could see that.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "here=${0%/*}\n"
                                 "while IFS= read -r line; do case \"$line\" in SigBlk:*)"
                                 " printf '%s\\n' \"$line\";; esac; done"
                                 " < /proc/$$/status > \"$here/sigblk\"\n"
                                 "echo $# > \"$here/argc\"\n"
                                 "cp \"$1\" \"$here/manifest.json\"\n"
                                 "dirname \"$1\" > \"$here/folder\"\n"
                                 "stat -c %a \"$(dirname \"$1\")\" > \"$here/mode\"\n"
                                 "printf '%s' \"$QT_MESSAGE_PATTERN\" > \"$here/pattern\"\n"
                              << body << "\n";
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        return script;
    }
    std::string recorded(const std::string& name) {
        std::string text = slurp(root / "bin" / name);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    fs::path photo(const std::string& name) {
        const fs::path path = root / "photos" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "pixels";
        return path;
    }
    // A photo the real engine can read: a small JPEG.
    fs::path realPhoto(const std::string& name) {
        const fs::path path = root / "photos" / name;
        fs::create_directories(path.parent_path());
        Composite::Decoder::initialiseVips();
        vips::VImage::black(8, 6, vips::VImage::option()->set("bands", 3)).jpegsave(path.c_str());
        return path;
    }
    bool tmpIsEmpty() { return fs::is_empty(tmp); }

    struct Outcome {
        int status;
        std::string out, err;
    };
    // Passes no report callback, so this covers a run whose failures are only printed.
    // FailuresAreReportedWhenAskedAndStillPrinted calls Launcher::run directly to supply one.
    Outcome launch(const std::vector<std::string>& arguments, const fs::path& editor) {
        std::ostringstream out, err;
        const int status = Launcher::run(arguments, editor, out, err);
        return {status, out.str(), err.str()};
    }

    std::optional<TestSupport::ScratchFolder> scratch;
    fs::path root, tmp;
    // Empty when TMPDIR was not set before the test.
    std::string previousTmp;
};

TEST_F(LauncherTest, JobNamesEachPhotoAndSavesBesideTheFirst) {
    const fs::path receipt = "/private/receipt";
    const fs::path cwd = fs::current_path();
    const Manifest job =
        Launcher::jobFor({"/shoot/day 1/IMG_0001.CR3", "rel/../IMG_0002.jpg", "./-x.tif"}, receipt);
    ASSERT_EQ(job.inputs.size(), 3u);
    EXPECT_EQ(
        job.inputs[0],
        (InputPhoto{"/shoot/day 1/IMG_0001.CR3", "IMG_0001.CR3", "/shoot/day 1/IMG_0001.CR3", {}}));
    EXPECT_EQ(job.inputs[1].path, (cwd / "IMG_0002.jpg").string());
    EXPECT_EQ(job.inputs[1].name, "IMG_0002.jpg");
    EXPECT_EQ(job.inputs[2].path, (cwd / "-x.tif").string());
    EXPECT_EQ(job.inputs[2].original, job.inputs[2].path);
    EXPECT_EQ(job.directory, "/shoot/day 1");
    EXPECT_EQ(job.receipt, "/private/receipt");
    EXPECT_EQ(job.host, "tessary-open") << "the editor says Save, beside the photos";
}

TEST_F(LauncherTest, ManifestDecodesToTheSameJob) {
    const Manifest job =
        Launcher::jobFor({"/a/\"quoted\" name.jpg", "/a/back\\slash $(touch x).jpg",
                          "/a/line\nbreak\ttab\x01.jpg", "/a/ünïcode ✓ 𝄞.jpg"},
                         "/r/\"receipt\"");
    // Comparing the decoded job rather than the JSON text leaves the encoder free to choose its
    // escapes, as long as quotes, backslashes, control characters and characters beyond the basic
    // plane survive.
    EXPECT_EQ(decodeManifest(Launcher::encodeManifest(job)), job);

    // Not UTF-8: a stray continuation byte, a truncated sequence, an overlong slash, a surrogate,
    // a value past U+10FFFF.
    for (const char* name :
         {"\x80.jpg", "\xE2\x9C", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        // Building the job stays outside the throw check: jobFor has to accept these bytes, and it
        // is encodeManifest that refuses them.
        const Manifest broken = Launcher::jobFor({std::string("/a/") + name, "/a/b.jpg"}, "/r");
        EXPECT_THROW(Launcher::encodeManifest(broken), TessaryError) << name;
    }
}

TEST_F(LauncherTest, PrivateFolderIsOwnerOnlyAndRemovedWithItsContent) {
    // Declared outside the block so that the path is still known after the folder object has been
    // destroyed.
    fs::path made;
    {
        const Launcher::PrivateFolder folder;
        made = folder.path();
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask leaves only the permission bits, without the file type that st_mode also
        // carries.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(made.parent_path(), tmp);
        // Leaves a file inside, so that removing only an empty directory would not be enough to
        // pass.
        std::ofstream(made / "receipt") << "x";
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(LauncherTest, RunsEditorOnManifestPrintsSavedPathAndCleansUp) {
    const fs::path editor = fakeEditor(
        "printf '%s' '/photos/IMG_0001-Tessary 2.tif' > \"$(dirname \"$1\")/receipt\"\nexit 0");
    // Names a shell would split, expand or take as options must arrive as they are.
    const std::vector<std::string> names{"IMG 0001.jpg", "it's \"here\".jpg", "-rf",
                                         "$(touch pwned);x.jpg", "--help"};
    std::vector<std::string> arguments{"--"};
    for (const std::string& name : names) arguments.push_back(photo(name).string());

    const Outcome run = launch(arguments, editor);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/photos/IMG_0001-Tessary 2.tif\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(recorded("argc"), "1");
    EXPECT_EQ(recorded("mode"), "700");
    EXPECT_EQ(recorded("sigblk"), ownSignalLine("SigBlk"));

    const Manifest seen = decodeManifest(recorded("manifest.json"));
    ASSERT_EQ(seen.inputs.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(seen.inputs[i].name, names[i]);
        EXPECT_TRUE(fs::exists(seen.inputs[i].path)) << seen.inputs[i].path;
    }
    EXPECT_EQ(seen.directory, (root / "photos").string());
    // The editor names what started it by this key (decoding ignores it).
    EXPECT_NE(recorded("manifest.json").find("\n  \"host\": \"tessary-open\"\n}"),
              std::string::npos)
        << recorded("manifest.json");
    EXPECT_EQ(fs::path(seen.receipt).parent_path(), fs::path(recorded("folder")));
    EXPECT_FALSE(fs::exists(root / "bin" / "pwned"));
    EXPECT_FALSE(fs::exists(recorded("folder")));
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(LauncherTest, ExitStatusIsTheEditorsAndNothingIsPrintedWithoutReceipt) {
    // An editor ended by a signal is reported the way a shell does it, as 128 plus the signal
    // number: SIGKILL is 9, so the last case expects 137.
    const struct {
        const char* body;
        int status;
    } cases[] = {
        {"exit 0", 0},  // closed without saving
        {"exit 1", 1},  // a start-up failure
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const fs::path editor = fakeEditor(c.body);
        const Outcome run = launch({photo("a.jpg").string(), photo("b.jpg").string()}, editor);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// Started from a file manager, failures are reported (the dialog) as well as printed; a run that
// succeeds reports nothing and the editor's other output still reaches standard error.
TEST_F(LauncherTest, FailuresAreReportedWhenAskedAndStillPrinted) {
    const struct {
        const char* body;
        int status;
        const char* reported;
    } cases[] = {
        {"echo 'Qt warning: a warning' >&2\necho 'Tessary needs at least two photos.' >&2\nexit 1",
         1, "Tessary needs at least two photos."},
        {"echo 'Qt warning: a warning' >&2\nexit 0", 0, nullptr},
        {"exit 1", 1, nullptr},  // nothing to say: the dialog would be empty
        // Qt's messages, marked by the pattern the launcher gives the editor, are not the
        // editor's failure even when they come last.
        {"echo 'Tessary needs at least two photos.' >&2\n"
         "echo 'Qt warning: QSocketNotifier: Can only be used with threads started with "
         "QThread' >&2\nexit 1",
         1, "Tessary needs at least two photos."},
        {"echo 'Qt critical: qt.qpa.xcb: could not connect to display' >&2\nexit 1", 1, nullptr},
        // A sentence with its reason is shown whole, without what libraries logged around it.
        {"echo '(tessary:4711): VIPS-WARNING **: 10:00:00.000: a warning' >&2\n"
         "printf 'Cannot read a.jpg.\\n\\nNot a JPEG, PNG, TIFF, HEIF, WebP or camera raw file\\n' "
         ">&2\necho 'Qt warning: late' >&2\nexit 1",
         1, "Cannot read a.jpg.\n\nNot a JPEG, PNG, TIFF, HEIF, WebP or camera raw file"},
        // A crash says so, whatever was printed before it.
        {"echo 'Qt warning: qt.qpa.fonts: no fonts' >&2\nkill -SEGV $$", 128 + SIGSEGV,
         "Tessary quit unexpectedly: Segmentation fault (signal 11)."},
        {"kill -KILL $$", 128 + SIGKILL, "Tessary quit unexpectedly: Killed (signal 9)."},
        // A termination request is no failure to show.
        {"kill -TERM $$", 128 + SIGTERM, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const fs::path editor = fakeEditor(c.body);
        std::vector<std::string> reports;
        std::ostringstream out, err;
        const int status =
            Launcher::run({photo("a.jpg").string(), photo("b.jpg").string()}, editor, out, err,
                          [&](const std::string& message) { reports.push_back(message); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(reports,
                  c.reported ? std::vector<std::string>{c.reported} : std::vector<std::string>{});
        const bool warned = std::string(c.body).find("Qt warning: a warning") != std::string::npos;
        EXPECT_EQ(err.str().find("Qt warning: a warning\n") == 0, warned) << err.str();
        EXPECT_EQ(recorded("pattern").rfind("Qt %{type}: ", 0), 0u) << recorded("pattern");
        EXPECT_TRUE(tmpIsEmpty());
    }

    // The launcher's own failures: no photos, no editor.
    for (const auto& [arguments, editor] :
         {std::pair{std::vector<std::string>{}, fakeEditor("exit 0")},
          std::pair{std::vector<std::string>{photo("a.jpg").string(), photo("b.jpg").string()},
                    root / "missing" / "tessary"}}) {
        std::vector<std::string> reports;
        std::ostringstream out, err;
        EXPECT_EQ(Launcher::run(arguments, editor, out, err,
                                [&](const std::string& message) { reports.push_back(message); }),
                  1);
        ASSERT_EQ(reports.size(), 1u) << err.str();
        EXPECT_FALSE(reports[0].empty());
        EXPECT_NE(err.str(), "");
    }
}

// Photos the editor could not read are named before it starts; it is never started on them.
TEST_F(LauncherTest, UnreadablePhotosAreNamedBeforeTheEditorStarts) {
    const fs::path editor = fakeEditor("exit 0");
    // Photos named "bad…" have a reason, "mute…" none.
    const Launcher::PhotoCheck check = [](const fs::path& photo) -> std::optional<std::string> {
        const std::string name = photo.filename().string();
        if (name.starts_with("mute")) return "";
        if (!name.starts_with("bad")) return std::nullopt;
        return photo.extension() == ".doc" ? "Not a photo" : "Truncated";
    };
    const struct {
        std::vector<std::string> names;
        const char* message;  // empty: the editor starts
    } cases[] = {
        {{"a.jpg", "bad.txt"}, "Cannot read bad.txt.\n\nTruncated\n"},
        {{"mute.jpg", "b.jpg"}, "Cannot read mute.jpg.\n"},
        {{"bad 1.jpg", "b.jpg", "bad 2.doc"},
         "Cannot read bad 1.jpg and bad 2.doc.\n\nbad 1.jpg: Truncated\nbad 2.doc: Not a photo\n"},
        {{"bad1", "mute", "bad3"},
         "Cannot read bad1, mute and bad3.\n\nbad1: Truncated\nbad3: Truncated\n"},
        {{"mute1", "mute2"}, "Cannot read mute1 and mute2.\n"},
        {{"a.jpg", "b.jpg"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove(root / "bin" / "argc");
        std::vector<std::string> arguments;
        for (const std::string& name : c.names) arguments.push_back(photo(name).string());
        std::vector<std::string> reports;
        std::ostringstream out, err;
        const int status = Launcher::run(
            arguments, editor, out, err,
            [&](const std::string& message) { reports.push_back(message); }, check);
        EXPECT_EQ(err.str(), c.message);
        EXPECT_EQ(status, *c.message ? 1 : 0);
        EXPECT_EQ(fs::exists(root / "bin" / "argc"), !*c.message) << "the editor was started";
        if (*c.message) {
            EXPECT_EQ(reports,
                      std::vector<std::string>{std::string(c.message, std::strlen(c.message) - 1)});
        }
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// The saved path is the launcher's answer: when it cannot be written, the run fails and says
// where the composite is.
TEST_F(LauncherTest, ASavedPathThatCannotBePrintedFailsTheRun) {
    const fs::path editor =
        fakeEditor("printf '%s' /photos/a-Tessary.tif > \"$(dirname \"$1\")/receipt\"");
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(Launcher::run({photo("a.jpg").string(), photo("b.jpg").string()}, editor, out, err),
              1);
    EXPECT_EQ(err.str(),
              "tessary-open: The composite was saved to /photos/a-Tessary.tif, but its "
              "path could not be written to standard output.\n");
    EXPECT_TRUE(tmpIsEmpty());

    // The program itself, writing into a full device.
    const fs::path launcher = root / "bin" / "tessary-open";
    fs::copy_file(fs::path(TESSARY_BINARY_DIR) / "tessary-open", launcher);
    const std::string command = "'" + launcher.string() + "' '" + realPhoto("c.jpg").string() +
                                "' '" + realPhoto("d.jpg").string() + "' >/dev/full 2>/dev/null";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
}

TEST_F(LauncherTest, TerminationRequestGoesToTheEditorAndTheLauncherStillCleansUp) {
    // The stand-in asks its parent (this process, inside the launcher) to terminate and waits;
    // the launcher must pass the request on instead of dying with the folder left behind.
    const fs::path editor = fakeEditor("kill -TERM $PPID\nexec sleep 30");
    const Outcome run = launch({photo("a.jpg").string(), photo("b.jpg").string()}, editor);
    // SIGTERM is 15, so the expected status is 143.
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(LauncherTest, MissingEditorIsReportedAndLeavesNothing) {
    const Outcome run =
        launch({photo("a.jpg").string(), photo("b.jpg").string()}, root / "nowhere" / "tessary");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tessary-open: Cannot start " + (root / "nowhere" / "tessary").string() +
                           ": No such file or directory\n");
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(LauncherTest, UsageWithoutPhotosHelpAndVersion) {
    const fs::path editor = fakeEditor("exit 0");
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--"}}) {
        const Outcome run = launch(arguments, editor);
        EXPECT_EQ(run.status, 1);
        // rfind with a start position of 0 can match only at the beginning, which makes this a
        // prefix check that ignores the rest of the usage text. Bad usage goes to the error stream
        // with status 1, while --help below prints the same first line to standard output with
        // status 0.
        EXPECT_EQ(run.err.rfind("Usage: tessary-open PHOTO...\n", 0), 0u);
    }
    const Outcome help = launch({"--help"}, editor);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tessary-open PHOTO...\n", 0), 0u);
    const Outcome version = launch({"--version"}, editor);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tessary-open ") + TESSARY_VERSION + "\n");
    // The script writes argc on every run, so a missing file proves that none of these four calls
    // started the editor.
    EXPECT_FALSE(fs::exists(root / "bin" / "argc"));
}

// The installed binary finds the editor beside itself: a copy of it next to a stand-in editor.
TEST_F(LauncherTest, BinaryStartsTheEditorBesideItself) {
    const fs::path editor = fakeEditor("printf '%s' /saved.jpg > \"$(dirname \"$1\")/receipt\"");
    const fs::path launcher = root / "bin" / "tessary-open";
    fs::copy_file(fs::path(TESSARY_BINARY_DIR) / "tessary-open", launcher);
    const TestSupport::ProgramRun run = TestSupport::runProgram(
        {launcher.string(), realPhoto("a b.jpg").string(), realPhoto("c.jpg").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "/saved.jpg\n");
    EXPECT_EQ(decodeManifest(recorded("manifest.json")).inputs.at(0).name, "a b.jpg");
    EXPECT_TRUE(tmpIsEmpty());

    // The installed check is the engine's own reading of the header, with its reason.
    fs::remove(root / "bin" / "manifest.json");
    const TestSupport::ProgramRun refused = TestSupport::runProgram(
        {launcher.string(), realPhoto("d.jpg").string(), photo("notes.jpg").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Cannot read notes.jpg.\n\nNot a JPEG, PNG, TIFF, HEIF, WebP or camera raw file\n");
    EXPECT_FALSE(fs::exists(root / "bin" / "manifest.json")) << "the editor was started";
}

}  // namespace
