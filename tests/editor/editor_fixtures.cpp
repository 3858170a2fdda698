// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor_fixtures.h"

#include <unistd.h>
#include <vips/vips8>

#include <QCoreApplication>
#include <QThread>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/blend/blend.h"
#include "engine/image/draw.h"

namespace EditorTest {

// Makes the flat images, photo lists, temporary files and fake engine functions that the editor
// tests run on. FakeEngine::table builds lambdas that count their calls in the shared Calls object
// and answer mostly with images from solidImage. The hooks sizeOf, beforeRender and failRender are
// copied when table runs, so a test sets them first and calls table again after changing one. The
// counters stay shared, so a test can read them from its FakeEngine while a model works with the
// table. waitFor runs the event loop on the calling thread until a condition holds.
Composite::Image solidImage(int width, int height, float red, float green, float blue) {
    auto bitmap = Composite::Bitmap::tryCreate(width, height, Composite::PixelFormat::rgbaFloat,
                                               Composite::linearSRGB());
    if (!bitmap) throw std::runtime_error("cannot allocate a test image");
    for (int y = 0; y < height; ++y) {
        auto* pixel = reinterpret_cast<float*>(bitmap->row(y));
        for (int x = 0; x < width; ++x, pixel += 4) {
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            pixel[3] = 1;
        }
    }
    return Composite::Image(std::move(*bitmap));
}

Manifest namedManifest(int count) {
    Manifest manifest;
    for (int i = 0; i < count; ++i) {
        const std::string name = "photo-" + std::to_string(i);
        // The name is in both paths, so an error or a hook can tell the photos apart. A count of 0
        // leaves the inputs empty.
        manifest.inputs.push_back(
            {"/nonexistent/" + name + ".tif", name, "/originals/" + name + ".CR3", std::nullopt});
    }
    manifest.receipt = "/nonexistent/receipt.txt";
    manifest.directory = "/nonexistent/output";
    return manifest;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // processing an event, even with a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Results queued for this thread are delivered only while events are processed, so a plain
        // sleep would wait in vain. The short sleep after it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

EditorEngine FakeEngine::table() const {
    EditorEngine engine;
    // The lambdas capture copies instead of this, so a table stays usable after its FakeEngine is
    // gone.
    auto counts = calls;
    auto sizes = sizeOf;
    engine.sourceSize = [counts, sizes](const InputPhoto& photo) {
        ++counts->sourceSize;
        return sizes ? sizes(photo) : Composite::Size{400, 300};
    };
    engine.thumbnail = [counts, sizes](const InputPhoto& photo, int) {
        ++counts->thumbnail;
        const Composite::Size size = sizes ? sizes(photo) : Composite::Size{400, 300};
        // A quarter of the photo's size whatever size was asked for: 400 x 300 gives 100 x 75.
        return solidImage(int(size.width / 4), int(size.height / 4), 0.5f, 0.5f, 0.5f);
    };
    engine.fit = [counts](const Composite::Image&, Composite::Size canvas, const std::string&) {
        ++counts->fit;
        return solidImage(int(canvas.width), int(canvas.height), 0.3f, 0.3f, 0.3f);
    };
    engine.fitHalf = [counts](const Composite::Image&, Composite::Size canvas, const std::string&) {
        // Counted together with fit, so a test sees one total for both kinds of frame.
        ++counts->fit;
        return Composite::halfFrame(
            solidImage(int(canvas.width), int(canvas.height), 0.3f, 0.3f, 0.3f));
    };
    engine.extendWhiteEdges = [counts](const Composite::Image& frame, const Composite::Image*) {
        ++counts->extend;
        return frame;
    };
    auto before = beforeRender;
    auto fail = failRender;
    engine.render = [counts, before, fail](Composite::Size size, const std::vector<double>& weights,
                                           const Composite::LayerSource& imageAt,
                                           const Composite::PhotoLayerSource&) {
        // The hook runs before the count goes up, so a render held here isn't counted yet.
        if (before) before();
        ++counts->render;
        {
            // The counters are atomic, but the vector needs the lock because renders can run on
            // another thread than the test.
            std::lock_guard guard(counts->lock);
            counts->renderedWeights.push_back(weights);
        }
        // Failing after the recording means that a failed render is still counted and its weights
        // are kept.
        if (fail) fail();
        // Asks for the image of each layer with a weight above 0, so the caller's layer source is
        // really used; layers at 0 are skipped.
        for (std::size_t k = 0; k < weights.size(); ++k)
            if (weights[k] > 0) imageAt(int(k));
        // A first weight of 80 gives the level 0.8. An empty list makes at() throw.
        const float level = float(weights.at(0) / 100);
        return solidImage(int(size.width), int(size.height), level, level, level);
    };
    // The preview's blend: counted and recorded as render, drawing the same flat composite.
    engine.renderInto = [counts, before, fail](const std::vector<Composite::HalfFrame>&,
                                               const std::vector<double>& weights,
                                               const StackSettings&,
                                               const std::vector<Composite::Bitmap*>& outputs) {
        if (before) before();
        ++counts->render;
        {
            std::lock_guard guard(counts->lock);
            counts->renderedWeights.push_back(weights);
        }
        if (fail) fail();
        const float level = float(weights.at(0) / 100);
        for (Composite::Bitmap* output : outputs) {
            const Composite::Image flat =
                solidImage(output->width(), output->height(), level, level, level);
            // The flat image has the output's own size, so it covers the output one to one.
            Composite::draw(flat, *output,
                            {0, 0, double(output->width()), double(output->height())});
        }
    };
    engine.fullImage = [counts](const InputPhoto&, Composite::Size canvas) {
        ++counts->fullImage;
        return solidImage(int(canvas.width), int(canvas.height), 0.2f, 0.2f, 0.2f);
    };
    engine.save = [counts](const Composite::Image&, const std::filesystem::path& target,
                           OutputFormat, const std::vector<std::string>&, bool,
                           const Composite::SaveOptions&) {
        ++counts->save;
        // Nothing is written; the target comes back as if it had been saved there.
        return target;
    };
    engine.writeReceipt = [counts](const std::filesystem::path&, const std::string&) {
        ++counts->receipt;
    };
    return engine;
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the six X in place, so the pattern must be a writable string, and it holds
    // the folder's real name afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessary-editor-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void writePhoto(const std::filesystem::path& file, int width, int height, int margin, double red,
                double green, double blue) {
    using vips::VImage;
    // Band 0 of xyz is the column, so the ramp runs from 0 to just under 60: at width 100 the last
    // column has 59.4. max keeps a width of 0 from dividing by zero.
    VImage ramp = VImage::xyz(width, height)[0].linear(60.0 / std::max(1, width), 0);
    // The same ramp in three bands, each raised by its base colour. The default red of 180 stays
    // below 240, so the cast to 8 bits clips nothing.
    VImage base = ramp.bandjoin(ramp).bandjoin(ramp).linear({1, 1, 1}, {red, green, blue});
    if (margin > 0) {
        VImage coordinates = VImage::xyz(width, height);
        // Either condition is enough, so the margin is an L along the left and top edges.
        VImage inMargin = (coordinates[0] < margin) | (coordinates[1] < margin);
        base = inMargin.ifthenelse(std::vector<double>{255, 255, 255}, base);
    }
    base.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .tiffsave(file.c_str());
}

std::string readFile(const std::filesystem::path& file) {
    // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace EditorTest
