// SPDX-License-Identifier: GPL-3.0-or-later
// tessary-open PHOTO...: opens the editor on photos from a file manager or any host that passes
// file paths (the desktop entry's "Open with Tessary").

#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/open/launcher.h"

int main(int argc, char** argv) {
    std::filesystem::path editor;
    try {
        editor = Launcher::editorBesideSelf();
    } catch (const std::system_error& error) {
        std::cerr << "tessary-open: cannot find the Tessary editor: " << error.what() << '\n';
        return 1;
    }
    return Launcher::run(std::vector<std::string>(argv + 1, argv + argc), editor, std::cout,
                         std::cerr);
}
