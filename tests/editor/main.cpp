// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's tests need an event loop for results posted to the main thread.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (VIPS_INIT(argv[0])) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
