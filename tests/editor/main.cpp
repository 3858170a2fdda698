// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's tests need an event loop for results posted to the main thread.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <QCoreApplication>

#include "engine/platform/decoder.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Composite::Decoder::initialiseVips();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
