// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared helpers of the editor tests: generated images and photos, a counting engine table,
// and waiting for results that arrive through the event loop.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor/editor_engine.h"
#include "engine/image/image.h"
#include "job/job.h"

namespace EditorTest {

// A linear-light float image of one colour (components 0...1).
Composite::Image solidImage(int width, int height, float red, float green, float blue);

// Photos named "photo-0", "photo-1", ... whose files do not exist (for fake engines).
Manifest namedManifest(int count);

// Processes events until done() holds or timeout passes; returns done().
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Counts the calls the editor makes; every hook may be replaced by a test.
struct Calls {
    std::atomic<int> sourceSize{0}, thumbnail{0}, fit{0}, extend{0}, render{0}, fullImage{0},
        save{0}, receipt{0};
    std::mutex lock;
    std::vector<std::vector<double>> renderedWeights;  // weights of each render, in order
};

// An engine table that makes small solid images instead of decoding files. Sizes are
// 400 x 300 for every photo unless sizeOf says otherwise. render returns a grey composite
// whose level is the first layer weight / 100, so a test can tell renders apart.
struct FakeEngine {
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::function<Composite::Size(const InputPhoto&)> sizeOf;
    std::function<void()> beforeRender;  // runs on the worker at the start of each render
    std::function<void()> failRender;    // throws to make a render fail

    EditorEngine table() const;
};

// A temporary folder removed with everything in it when the object goes.
struct TemporaryFolder {
    TemporaryFolder();
    ~TemporaryFolder();
    std::filesystem::path path;
};

// Writes an 8-bit sRGB TIFF of width x height: a horizontal gradient over a base colour, with
// white margins of margin pixels on the left and top (none when margin is 0).
void writePhoto(const std::filesystem::path& file, int width, int height, int margin = 0,
                double red = 180, double green = 120, double blue = 60);

std::string readFile(const std::filesystem::path& file);

}  // namespace EditorTest
