// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tessary_editor.h"

#include <iostream>
#include <system_error>

#include "job/tessary_error.h"

int TessaryEditor::main(int argc, char** argv) {
    try {
        if (argc != 2)
            throw TessaryError("Start Tessary from Lightroom Classic\u2019s Plug-in Extras menu.");
        const std::filesystem::path manifestPath(argv[1]);
        const Manifest manifest = decodeManifest(readManifestFile(manifestPath));
        return startApplication(manifest, argc, argv);
    } catch (const std::system_error& error) {
        // The path and the system's reason, so the host's user can tell what went wrong.
        std::cerr << error.what() << '\n';
    } catch (const std::exception& error) {
        std::cerr << describe(error) << '\n';
    }
    return 1;
}
