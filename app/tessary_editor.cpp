// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tessary_editor.h"

#include <iostream>
#include <system_error>

#include "engine/platform/system_memory.h"
#include "job/tessary_error.h"
#include "job/version.h"

namespace {

// Turns the command line into an exit status: it answers the help and version options itself, and
// otherwise loads the manifest at the given path and hands it to the application start-up.
// Failures travel as exceptions to the handlers at the end of main().
const char* const usage =
    "Usage: tessary JOB.json\n"
    "       tessary --help | --version\n"
    "\n"
    "Opens the Tessary editor on a job manifest that a host application wrote: the photos to\n"
    "blend, the receipt file and the folder to save into. Photos named on a command line are\n"
    "opened with tessary-open; tessary-compose saves a composite without a window.\n"
    "A manifest whose name starts with a dash is given with its folder, as ./--help.\n"
    "\n"
    "A failure before the window opens is one line on standard error and exit status 1.\n";

const char* const startSentence =
    "Start Tessary from Lightroom Classic\u2019s Plug-in Extras menu.";
const char* const startOnLinux =
    "On Linux, choose Tessary as the export module\u2019s target storage in darktable, open the "
    "photos with Tessary from a file manager, or run tessary-open PHOTO\u2026";

}  // namespace

int TessaryEditor::main(int argc, char** argv) {
    Composite::returnFreedMemoryPromptly();
    try {
        if (argc == 1) {
            // Started by hand: the ways in on Linux follow the sentence.
            std::cerr << startSentence << '\n' << startOnLinux << '\n';
            return 1;
        }
        // Past this check argv[1] exists.
        if (argc != 2) throw TessaryError(startSentence);
        const std::string_view argument = argv[1];
        if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        }
        if (argument == "--version") {
            std::cout << "tessary " << tessaryVersion << '\n';
            return 0;
        }
        const Manifest manifest = loadManifest(std::filesystem::path(argv[1]));
        // The manifest is passed by reference and lives here until the event loop has ended. What
        // start-up throws reaches the handlers below.
        return startApplication(manifest, argc, argv);
    } catch (const std::system_error& error) {
        // The path and the system's reason, so the host's user can tell what went wrong.
        std::cerr << error.what() << '\n';
    } catch (const std::exception& error) {
        // std::system_error is a std::exception too, so its handler has to stay ahead of this one.
        std::cerr << describe(error) << '\n';
    }
    // Reached after either handler has printed its text.
    return 1;
}
