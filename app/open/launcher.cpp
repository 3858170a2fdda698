// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/open/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "job/host.h"
#include "job/tessary_error.h"
#include "job/version.h"
#include "job/write_loop.h"

// Turns photo paths into a job manifest, runs the editor on it and relays the outcome. run drives
// the sequence: it makes a PrivateFolder, writes the encoded manifest there, waits in runAndWait,
// then reads the receipt and any captured error text before the folder is removed. runAndWait
// keeps its signals blocked from before the child starts until it has been reaped, so that none is
// missed in between. Helpers report trouble by throwing, and run turns the exceptions of that
// sequence into a message and exit status 1.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const usage =
    "Usage: tessary-open PHOTO...\n"
    "       tessary-open --help | --version\n"
    "       tessary-open --install-nautilus-script\n"
    "\n"
    "Opens the Tessary editor on the photos. \"Save\" saves the composite in the\n"
    "first photo's folder; when the editor quits after saving, the saved file's path is printed.\n"
    "\"--\" ends the options: a photo named like an option follows it.\n"
    "--install-nautilus-script adds \"Blend with Tessary\" to the Scripts menu of Nautilus.\n";

[[noreturn]] void throwErrno(const std::string& what) {
    // An errno of 0 is replaced by EIO, so the exception cannot carry a code that means success.
    throw std::system_error(errno ? errno : EIO, std::generic_category(), what);
}

// Creates path (it must not exist), readable only by its owner, with exactly text in it.
void writeNewFile(const fs::path& path, const std::string& text) {
    // O_EXCL makes the call fail if anything, even a symbolic link, already has this name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throwErrno("Cannot write " + path.string());
    // The result is an error number, 0 for success. It is held in a variable, so the close that
    // follows cannot overwrite it as it could overwrite errno.
    if (const int error = WriteLoop::writeFully(::write, fd, text.data(), text.size())) {
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "Cannot write " + path.string());
    }
    // Some file systems report a failed write only at close, so this result counts as well.
    if (::close(fd) != 0) throwErrno("Cannot write " + path.string());
}

// Blocks the signals the launcher waits for on this thread, with SIGCHLD at its default action
// (a host that started us with SIGCHLD ignored would otherwise let the child be reaped unseen);
// restores both on destruction.
class WaitingSignals {
  public:
    // Both previous states are saved here, in the calls that replace them, for the destructor to
    // put back.
    explicit WaitingSignals(const sigset_t& signals) {
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigaction(SIGCHLD, &defaultAction, &m_childAction);
        pthread_sigmask(SIG_BLOCK, &signals, &m_previousMask);
    }
    ~WaitingSignals() {
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
        sigaction(SIGCHLD, &m_childAction, nullptr);
    }
    WaitingSignals(const WaitingSignals&) = delete;
    WaitingSignals& operator=(const WaitingSignals&) = delete;

    const sigset_t& previousMask() const { return m_previousMask; }

  private:
    sigset_t m_previousMask;            // the caller's mask, restored and given to the child
    struct sigaction m_childAction {};  // the caller's SIGCHLD disposition
};

// Ties the init and destroy calls to a scope, so the attributes are released even when runAndWait
// throws. SpawnFileActions does the same for the file actions; neither can be copied, because two
// owners would destroy the same object twice.
class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t* get() { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes;
};

class SpawnFileActions {
  public:
    SpawnFileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    posix_spawn_file_actions_t* get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

// What the editor is given as QT_MESSAGE_PATTERN, so that Qt's own messages can be told from
// its failure sentence: "Qt warning: qt.qpa.xcb: could not connect to display".
const std::string qtMessagePattern = std::string(Launcher::qtMessageMarker) +
                                     "%{type}: %{if-category}%{category}: %{endif}%{message}";

bool isQtMessage(const std::string& line) {
    if (!line.starts_with(Launcher::qtMessageMarker)) return false;
    const std::string_view rest = std::string_view(line).substr(Launcher::qtMessageMarker.size());
    for (std::string_view type : {"debug: ", "info: ", "warning: ", "critical: ", "fatal: "})
        if (rest.starts_with(type)) return true;
    return false;
}

// A message of a library that logs through GLib (libvips): "(tessary:4711): VIPS-WARNING **: …".
bool isGLibMessage(const std::string& line) {
    const std::size_t close = line.find("): ");
    return line.starts_with("(") && close != std::string::npos &&
           line.find(" **: ", close) != std::string::npos;
}

bool isBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// The last line of text that holds more than white space, or "" when there is none.
std::string lastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (!isBlank(line)) last = line;
    return last;
}

// What the editor said of its failure: its standard error without the libraries' messages
// (Qt's, marked by qtMessagePattern, and GLib's), blank lines at either end left out. A start-up
// failure is its sentence, and the reason on a line of its own after a blank one where there is
// one ("Cannot read a.jpg.", "", "Not a JPEG, PNG, … file").
std::string editorFailure(const std::string& errors) {
    std::istringstream lines(errors);
    std::string text, pending;
    for (std::string line; std::getline(lines, line);) {
        if (isQtMessage(line) || isGLibMessage(line)) continue;
        if (isBlank(line)) {
            if (!text.empty()) pending += '\n';
            continue;
        }
        text += (text.empty() ? "" : pending + "\n") + line;
        pending.clear();
    }
    return text;
}

// The signals the launcher passes on to the editor: a request to stop, not a crash.
constexpr int passedOnSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What the dialog says when a signal ended the editor; "" for a termination request.
std::string signalFailure(int status) {
    if (status <= 128 || status >= 128 + NSIG) return "";
    const int signal = status - 128;
    for (int passed : passedOnSignals)
        if (signal == passed) return "";
    const char* name = ::strsignal(signal);
    return "Tessary quit unexpectedly: " + std::string(name ? name : "a signal") + " (signal " +
           std::to_string(signal) + ").";
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// The length of the UTF-8 sequence starting at text[at], or 0 when it is not well formed
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
    // Plain char may be signed, and then a byte such as 0xE2 would be negative and pass the test
    // for ASCII below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and
    // anything above 0xF4 would exceed U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask 0x0F and the
    // start value 2; the loop then shifts in six bits per byte, giving 0x82 and then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    // Must come before the loop, which would otherwise read past the end of a sequence that is cut
    // short.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The smallest value that needs this length. E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong.
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// text as a JSON string literal. JSON carries only Unicode text, so a path that is not valid
// UTF-8 cannot be handed to the editor.
std::string jsonString(const std::string& text) {
    std::string literal = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0)
            throw TessaryError("Tessary can only open photos whose paths are valid UTF-8 text.");
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            literal += escaped;
        } else {
            literal.append(text, at, length);
        }
        at += length;
    }
    return literal + '"';
}

// Turns a waitpid status into a shell-style exit status: a child that exits with 3 gives 3, one
// ended by SIGTERM (15) gives 143.
int exitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

}  // namespace

namespace Launcher {

Manifest jobFor(const std::vector<fs::path>& photos, const fs::path& receipt) {
    Manifest job;
    for (const fs::path& photo : photos) {
        const fs::path file = fs::absolute(photo).lexically_normal();
        job.inputs.push_back({file.string(), file.filename().string(), file.string(), {}});
    }
    if (!photos.empty())
        job.directory = fs::absolute(photos.front()).lexically_normal().parent_path().string();
    job.receipt = receipt.string();
    job.host = std::string(Host::standalone);
    return job;
}

std::string encodeManifest(const Manifest& manifest) {
    std::string text = "{\n  \"inputs\": [";
    const char* separator = "\n";
    for (const InputPhoto& photo : manifest.inputs) {
        text += separator;
        text += "    {\"path\": " + jsonString(photo.path) +
                ", \"name\": " + jsonString(photo.name) +
                ", \"original\": " + jsonString(photo.original) + "}";
        separator = ",\n";
    }
    text += "\n  ],\n  \"receipt\": " + jsonString(manifest.receipt) +
            ",\n  \"directory\": " + jsonString(manifest.directory);
    if (manifest.host) text += ",\n  \"host\": " + jsonString(*manifest.host);
    text += "\n}\n";
    return text;
}

PrivateFolder::PrivateFolder() {
    // mkdtemp replaces the six X characters in place, hence the writable string, whose final text
    // becomes the path.
    std::string pattern = (fs::temp_directory_path() / "tessary-open-XXXXXX").string();
    // mkdtemp creates the folder with mode 0700, whatever the umask.
    if (!::mkdtemp(pattern.data()))
        throwErrno("Cannot create a temporary folder in " + fs::temp_directory_path().string());
    m_path = pattern;
}

PrivateFolder::~PrivateFolder() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor; a folder that cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

int runAndWait(const fs::path& program, const std::vector<std::string>& args,
               const std::optional<fs::path>& errorFile,
               const std::vector<std::string>& environment) {
    sigset_t passedOn;
    sigemptyset(&passedOn);
    for (int signal : passedOnSignals) sigaddset(&passedOn, signal);
    sigset_t waited = passedOn;
    sigaddset(&waited, SIGCHLD);
    const WaitingSignals blocked(waited);

    // The child starts with the caller's mask and default actions, not the launcher's waiting
    // state.
    SpawnAttributes attributes;
    posix_spawnattr_setsigmask(attributes.get(), &blocked.previousMask());
    posix_spawnattr_setsigdefault(attributes.get(), &passedOn);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The caller's environment, less the names environment sets.
    std::vector<std::string> added = environment;
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& own : added) replaced = replaced || own.starts_with(name);
        if (!replaced) envp.push_back(*entry);
    }
    for (std::string& own : added) envp.push_back(own.data());
    envp.push_back(nullptr);

    SpawnFileActions actions;
    if (errorFile)
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, errorFile->c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL, 0600);
    pid_t child = 0;
    const int failed = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(),
                                   argv.data(), envp.data());
    if (failed)
        throw std::system_error(failed, std::generic_category(),
                                "Cannot start " + program.string());
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return exitStatus(status);
        if (done < 0 && errno != EINTR) throwErrno("Cannot wait for " + program.string());
        const int signal = sigwaitinfo(&waited, nullptr);
        if (signal > 0 && signal != SIGCHLD) ::kill(child, signal);
    }
}

// The refusal of the photos check says cannot be read, "" when there are none: "Cannot read
// a.jpg.", then after a blank line the reason, or for several photos a line "name: reason" for
// each one that has a reason.
std::string unreadablePhotos(const std::vector<fs::path>& photos, const PhotoCheck& check) {
    if (!check) return "";
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> reasons;  // name, reason
    for (const fs::path& photo : photos) {
        std::optional<std::string> reason = check(photo);
        if (!reason) continue;
        names.push_back(photo.filename().string());
        if (!reason->empty()) reasons.emplace_back(names.back(), std::move(*reason));
    }
    if (names.empty()) return "";
    std::string text = "Cannot read " + listed(names) + ".";
    if (names.size() == 1 && !reasons.empty()) return text + "\n\n" + reasons[0].second;
    for (std::size_t i = 0; i < reasons.size(); ++i)
        text += (i == 0 ? "\n\n" : "\n") + reasons[i].first + ": " + reasons[i].second;
    return text;
}

std::optional<std::string> readReceipt(const fs::path& receipt) {
    std::ifstream file(receipt, std::ios::binary);
    // A file that cannot be opened gives no value, whereas an empty file gives an empty string.
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return contents.str();
}

fs::path editorBesideSelf() {
    // Linux's link to the running executable, independent of the current directory and of argv[0].
    // An executable at /opt/t/tessary-open gives /opt/t/tessary. A failed read throws
    // filesystem_error, which is a std::system_error.
    return fs::read_symlink("/proc/self/exe").parent_path() / "tessary";
}

int run(const std::vector<std::string>& arguments, const fs::path& editor, std::ostream& out,
        std::ostream& err, const FailureReport& report, const PhotoCheck& check) {
    const auto fail = [&](const std::string& message) {
        err << message;
        if (report) report(lastLine(message));
        return 1;
    };
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        out << usage;
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        out << "tessary-open " << tessaryVersion << '\n';
        return 0;
    }
    std::vector<fs::path> photos;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (argument == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        photos.emplace_back(argument);
    }
    if (photos.empty()) {
        err << usage;
        if (report) report("Tessary needs at least two photos.");
        return 1;
    }
    try {
        // An editor started on a photo it cannot read would show it with no way forward.
        if (const std::string refused = unreadablePhotos(photos, check); !refused.empty()) {
            err << refused << '\n';
            if (report) report(refused);
            return 1;
        }
        const PrivateFolder folder;
        const Manifest job = jobFor(photos, folder.path() / "receipt");
        const fs::path manifestPath = folder.path() / "job.json";
        writeNewFile(manifestPath, encodeManifest(job));
        // Only someone who is shown the failure needs the editor's words kept apart, and Qt's
        // told from them.
        std::optional<fs::path> errorFile;
        std::vector<std::string> environment;
        if (report) {
            errorFile = folder.path() / "errors";
            environment.push_back("QT_MESSAGE_PATTERN=" + qtMessagePattern);
        }
        const int status = runAndWait(editor, {manifestPath.string()}, errorFile, environment);
        const std::optional<std::string> saved = readReceipt(job.receipt);
        const bool printed = !saved || out << *saved << '\n' << std::flush;
        if (errorFile) {
            const std::string errors = readReceipt(*errorFile).value_or("");
            err << errors << std::flush;
            const std::string crash = signalFailure(status);
            if (!crash.empty())
                report(crash);
            else if (const std::string said = editorFailure(errors); status != 0 && !said.empty())
                report(said);
        }
        if (!printed)
            return fail("tessary-open: The composite was saved to " + *saved +
                        ", but its path could not be written to standard output.\n");
        return status;
    } catch (const std::system_error& error) {
        return fail("tessary-open: " + std::string(error.what()) + "\n");
    } catch (const std::exception& error) {
        return fail("tessary-open: " + describe(error) + "\n");
    }
}

}  // namespace Launcher
