#include "app/tessary_editor.h"

int main(int argc, char** argv) { return TessaryEditor::main(argc, argv); }
