#include "app/tessary_editor.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "job/tessary_error.h"

namespace {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    if (file) contents << file.rdbuf();
    if (!file || file.bad()) {
        const int error = errno ? errno : EIO;
        throw std::system_error(error, std::generic_category(),
                                "Cannot read the job manifest " + path.string());
    }
    return contents.str();
}

}  // namespace

int TessaryEditor::main(int argc, char** argv) {
    try {
        if (argc != 2)
            throw TessaryError("Start Tessary from Lightroom Classic\u2019s Plug-in Extras menu.");
        const std::filesystem::path manifestPath(argv[1]);
        const Manifest manifest = decodeManifest(readWholeFile(manifestPath));
        return startApplication(manifest, argc, argv);
    } catch (const std::system_error& error) {
        // The path and the system's reason, so the host's user can tell what went wrong.
        std::cerr << error.what() << '\n';
    } catch (const std::exception& error) {
        std::cerr << describe(error) << '\n';
    }
    return 1;
}
