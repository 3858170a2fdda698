// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tessary_editor.h"

// Hands the command line to TessaryEditor::main and returns its result as the exit status.
int main(int argc, char** argv) {
    return TessaryEditor::main(argc, argv);
}
