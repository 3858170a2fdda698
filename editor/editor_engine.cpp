#include "editor/editor_engine.h"

#include "editor/receipt.h"
#include "output/export.h"

EditorEngine EditorEngine::standard() {
    EditorEngine engine;
    engine.sourceSize = Composite::sourceSize;
    engine.thumbnail = Composite::thumbnail;
    engine.fullImage = Composite::fullImage;
    engine.fit = Composite::fit;
    engine.extendWhiteEdges = Composite::extendWhiteEdges;
    engine.render = Composite::render;
    engine.save = Composite::save;
    engine.writeReceipt = writeReceiptFile;
    return engine;
}
