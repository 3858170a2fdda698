// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// tessary-open: starts the editor on photos named on the command line, for file managers and
// hosts that can only pass file paths.
//
// Principles: the launcher writes a job manifest into a private temporary folder (mode 0700),
// starts the editor on it without a shell (the editor's argument is only the manifest's path, so
// no photo name can ever reach a command line), waits for it, and removes the folder on every
// exit. Failures the launcher detects throw TessaryError; failing system calls throw
// std::system_error with their errno. Nothing here depends on Qt or the imaging libraries.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "job/job.h"

namespace Launcher {

// The job for the given photos: each one named by its file name and its own original, paths made
// absolute, the output folder being the first photo's folder. The receipt goes to receipt.
Manifest jobFor(const std::vector<std::filesystem::path>& photos,
                const std::filesystem::path& receipt);

// The manifest as JSON text, as the editor decodes it, with "host": "tessary-open" so that the
// editor can name what started it. Throws TessaryError when a path is not valid UTF-8 (JSON
// cannot carry it).
std::string encodeManifest(const Manifest& manifest);

// A folder only its owner can enter, made with mkdtemp under the system's temporary folder,
// removed with everything in it when the object goes away.
class PrivateFolder {
  public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Runs program with args (no shell, the caller's environment) and waits for it. Returns its exit
// status, or 128 plus the signal number when a signal ended it. While it runs, an interrupt,
// quit, hang-up or termination request sent to the launcher is passed on to it instead of ending
// the launcher, so the launcher can still clean up. With errorFile, the program's standard error
// goes into that new file instead of the launcher's. environment holds "NAME=value" entries
// that the program gets besides (or instead of) the caller's. Throws std::system_error when it
// cannot start.
int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::optional<std::filesystem::path>& errorFile = std::nullopt,
               const std::vector<std::string>& environment = {});

// The marker that starts every message Qt prints in an editor started with errorFile: the value
// of QT_MESSAGE_PATTERN given to it, up to the message type.
inline constexpr std::string_view qtMessageMarker = "Qt ";

// The content of the receipt file, or none when the editor wrote none.
std::optional<std::string> readReceipt(const std::filesystem::path& receipt);

// The editor program installed beside the running executable.
std::filesystem::path editorBesideSelf();

// Shows a failure to someone who cannot see standard error (a dialog, for a file manager).
using FailureReport = std::function<void(const std::string& message)>;

// Why the editor will not be able to read photo: none when it will (its header decodes), else
// the reason the decoder gave ("" when it gave none).
using PhotoCheck = std::function<std::optional<std::string>(const std::filesystem::path& photo)>;

// The whole launcher: parses arguments (photos; "--" ends options; "--help" or "--version" alone
// prints the usage or the version), refuses photos that check says cannot be read (naming them,
// before the editor starts, with the reason on a line of its own after a blank one: one photo's
// alone, or one line "name: reason" for each of several), writes the job, runs editor on it, prints
// the saved path on out (a failing write of it fails the run). Returns the exit status of the
// process; errors are printed on err. With report, every failure is also given to it: the
// launcher's own; when the editor ended with a status other than 0, what it printed on standard
// error without Qt's and GLib's messages (its start-up failure: the sentence and the reason's
// line); and when a signal ended the editor, other than a termination request passed on to it, that
// it quit unexpectedly.
int run(const std::vector<std::string>& arguments, const std::filesystem::path& editor,
        std::ostream& out, std::ostream& err, const FailureReport& report = {},
        const PhotoCheck& check = {});

}  // namespace Launcher
