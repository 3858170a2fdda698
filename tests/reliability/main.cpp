// SPDX-License-Identifier: GPL-3.0-or-later
// The reliability tests save through the editor model, whose results arrive through the event
// loop, and decode through libvips. With --named-temporaries every save runs as on a volume
// that cannot make unnamed files (FUSE, NFS, vfat): through the hidden named temporary file and
// its exclusive rename, so that both ways of publishing pass the same suites.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/platform/decoder.h"
#include "output/file_system.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Composite::Decoder::initialiseVips();
    ::testing::InitGoogleTest(&argc, argv);
    std::optional<FileSystem::UnnamedRefused> named;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--named-temporaries") == 0) named.emplace(EOPNOTSUPP);
    return RUN_ALL_TESTS();
}
