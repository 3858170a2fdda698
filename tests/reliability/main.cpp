// SPDX-License-Identifier: GPL-3.0-or-later
// The reliability tests save through the editor model, whose results arrive through the event
// loop, and decode through libvips.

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
