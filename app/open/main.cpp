// SPDX-License-Identifier: GPL-3.0-or-later
// tessary-open PHOTO...: opens the editor on photos from a file manager or any host that passes
// file paths (the desktop entry's "Open with Tessary"). Started without a terminal, it also
// shows its failures, and the editor's start-up failures, in a dialog.

#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/open/dialog/failure_dialog.h"
#include "app/open/file_managers.h"
#include "app/open/launcher.h"
#include "engine/image/source.h"
#include "job/tessary_error.h"

namespace {

// tessary-open --install-nautilus-script: the script runs this very launcher.
int installNautilusScript() {
    try {
        const std::filesystem::path script = FileManagers::installNautilusScript(
            FileManagers::nautilusScripts(), std::filesystem::read_symlink("/proc/self/exe"));
        std::cout << "Installed " << script.string() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tessary-open: " << describe(error) << '\n';
        return 1;
    }
}

// Why the editor could not read photo: none when its header decodes, as the editor's first read
// does; else the reason that follows the sentence after a blank line ("" when there is none).
std::optional<std::string> whyUnreadable(const std::filesystem::path& photo) {
    try {
        Composite::sourceSize({photo.string(), photo.filename().string(), photo.string(), {}});
        return std::nullopt;
    } catch (const std::exception& error) {
        const std::string text = describe(error);
        const std::size_t blank = text.find("\n\n");
        return blank == std::string::npos ? std::string() : text.substr(blank + 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--install-nautilus-script")
        return installNautilusScript();
    Launcher::FailureReport report;
    if (FailureDialog::wanted()) report = FailureDialog::show;
    std::filesystem::path editor;
    try {
        editor = Launcher::editorBesideSelf();
    } catch (const std::system_error& error) {
        const std::string message =
            "tessary-open: cannot find the Tessary editor: " + std::string(error.what());
        std::cerr << message << '\n';
        if (report) report(message);
        return 1;
    }
    return Launcher::run(std::vector<std::string>(argv + 1, argv + argc), editor, std::cout,
                         std::cerr, report, whyUnreadable);
}
