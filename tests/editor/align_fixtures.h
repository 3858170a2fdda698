// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Photos of one generated scene behind the standard engine: the editor's alignment tests run
// the real measuring, warping and blending on them without files.

#include <array>
#include <atomic>
#include <map>
#include <string>

#include "editor/save_job.h"
#include "editor_fixtures.h"
#include "engine/align_scene.h"
#include "engine/image/fit.h"

namespace AlignTest {

inline constexpr int W = 480, H = 320;

// The standard engine over generated photos, keyed by name, whose save keeps the composite.
struct SceneJob {
    SceneJob() {
        const auto scene = AlignScene::blobs(W, H);
        truth = AlignScene::similarity(W, H, 9.4, -6.2, 1.1);
        photos["canvas"] = AlignScene::photo(scene, W, H, AlignScene::similarity(W, H, 0, 0, 0));
        photos["moved"] = AlignScene::photo(scene, W, H, truth);
        photos["plain"] = EditorTest::solidImage(W, H, 0.4f, 0.4f, 0.4f);
        engine = EditorEngine::standard();
        const auto image = [this](const InputPhoto& photo) { return photos.at(photo.name); };
        engine.sourceSize = [image](const InputPhoto& photo) { return image(photo).size(); };
        engine.thumbnail = [this, image](const InputPhoto& photo, int) {
            ++thumbnails;
            return image(photo);
        };
        engine.fullImage = [image](const InputPhoto& photo, Composite::Size canvas) {
            return Composite::fit(image(photo), canvas, photo.name);
        };
        const auto estimate = engine.estimatePlacement;
        engine.estimatePlacement = [this, estimate](const Alignment::CanvasReference& a,
                                                    const Composite::Image& b, AlignmentModel m) {
            ++estimates;
            return estimate(a, b, m);
        };
        engine.photoLayer = nullptr;  // photos come from fullImage, not from files
        engine.photoRows = nullptr;
        engine.checkTarget = nullptr;
        engine.save = [this](const Composite::Image& image, const std::filesystem::path& target,
                             OutputFormat, const std::vector<std::string>&, bool,
                             const Composite::SaveOptions&) {
            composite = image;
            saved = true;  // after the composite: a test that sees it may read the composite
            return target;
        };
        engine.writeReceipt = [](const std::filesystem::path&, const std::string&) {};
    }

    static Manifest manifest(const std::vector<std::string>& names) {
        Manifest m;
        for (const std::string& name : names)
            m.inputs.push_back({"/nonexistent/" + name, name, "/nonexistent/" + name, {}});
        m.directory = "/nonexistent";
        m.receipt = "/nonexistent/receipt.txt";
        return m;
    }

    SaveSnapshot snapshot(const std::vector<std::string>& names) const {
        SaveSnapshot s;
        s.url = "/nonexistent/out.tif";
        s.manifest = manifest(names);
        s.plan.canvas = {W, H};
        for (int i = 0; i < int(names.size()); ++i) s.plan.blendOrder.push_back(i);
        s.plan.layerWeights.assign(names.size(), 100);
        s.writeReceipt = false;
        return s;
    }

    std::map<std::string, Composite::Image> photos;
    std::array<double, 9> truth;
    EditorEngine engine;
    Composite::Image composite;  // written by the save's worker thread, before saved
    std::atomic<bool> saved{false};
    std::atomic<int> thumbnails{0}, estimates{0};
};

}  // namespace AlignTest
