#include "app/tessary_editor.h"
#include "job/tessary_error.h"

int startApplication(const Manifest& manifest, int, char**) {
    if (manifest.inputs.size() < 2) throw TessaryError("Tessary needs at least two photos.");
    return 0;
}
