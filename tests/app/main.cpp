// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests run on the offscreen platform unless told otherwise. Started with
// --screenshot FOLDER MANIFEST, the program instead renders the editor window on that job into
// PNG files (scripts/screenshot runs it under a virtual display).

#include <gtest/gtest.h>
#include <vips/vips8>

#include <QApplication>
#include <cstring>

#include "engine/platform/decoder.h"
#include "screenshots.h"

int main(int argc, char** argv) {
    Composite::Decoder::initialiseVips();
    if (argc >= 2 && std::strcmp(argv[1], "--screenshot") == 0) return Screenshots::run(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
