// SPDX-License-Identifier: GPL-3.0-or-later
// Undo and redo of the job's settings through the model: every kind of change is one step, a
// group is one step, loading and saving make none, and nothing can be undone while saving.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "editor/editor_model.h"
#include "editor_fixtures.h"

namespace {

using EditorTest::FakeEngine;
using EditorTest::namedManifest;
using EditorTest::waitFor;

// Runs the model's setters against a fake engine and compares its state before and after undo and
// redo. The first test keeps a snapshot of the settings after each edit and walks that list
// backward and then forward. The second brackets edits between beginEditGroup and endEditGroup,
// and the third holds a save open with a promise to look at the history meanwhile. Results of
// start and of the save arrive through the event loop, so waitFor has to run before the state is
// checked.
TEST(EditHistory, EveryKindOfSettingChangeIsOneStepBackAndForth) {
    FakeEngine engine;
    EditorModel model(namedManifest(3), engine.table());
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.canSave(); }));
    EXPECT_FALSE(model.canUndo()) << "loading is no edit";

    const std::vector<std::pair<std::string, std::function<void()>>> edits{
        {"opacity", [&] { model.setOpacity(40, 1); }},
        {"order", [&] { model.moveLayer(0, 1); }},
        {"reset", [&] { model.resetOpacity(); }},
        {"white edges", [&] { model.setWhiteEdgeFill(WhiteEdgeFill::reference); }},
        {"reference", [&] { model.setReferenceIndex(2); }},
        {"gaps only", [&] { model.setReferenceOnlyForGaps(false); }},
        {"format", [&] { model.setFormat(OutputFormat::dng); }},
        {"stack mode", [&] { model.setStackMode(StackMode::median); }},
        {"outlier threshold", [&] { model.setKappa(3.5); }},
        {"alignment", [&] { model.setAlignPhotos(true); }},
        {"match exposures", [&] { model.setMatchExposure(true); }},
    };
    std::vector<EditorSettings> seen{model.settings()};
    for (const auto& [name, edit] : edits) {
        edit();
        // An edit that changed nothing would put the snapshots out of step with the history, so
        // the test stops here.
        ASSERT_NE(model.settings(), seen.back()) << name << " changed nothing";
        seen.push_back(model.settings());
    }
    // seen holds one more entry than edits, and seen[k] is the state before edit k. With 11 edits
    // the first undo has k = 10 and must restore seen[10]. The decrement sits in the condition
    // because an unsigned k can't go below 0.
    for (std::size_t k = edits.size(); k-- > 0;) {
        ASSERT_TRUE(model.canUndo()) << edits[k].first;
        model.undo();
        EXPECT_EQ(model.settings(), seen[k]) << "undo " << edits[k].first;
    }
    EXPECT_FALSE(model.canUndo());
    EXPECT_EQ(model.weights(), (std::vector<double>{100, 80, 70}));
    for (std::size_t k = 0; k < edits.size(); ++k) {
        ASSERT_TRUE(model.canRedo());
        model.redo();
        EXPECT_EQ(model.settings(), seen[k + 1]) << "redo " << edits[k].first;
    }
    EXPECT_FALSE(model.canRedo());

    // A new edit after an undo forgets what could have been redone.
    model.undo();
    // The undo above left one step to redo, which this edit has to drop.
    model.setOpacity(5, 0);
    EXPECT_FALSE(model.canRedo());
}

TEST(EditHistory, AGroupIsOneStepAndAnUnchangedGroupNone) {
    FakeEngine engine;
    EditorModel model(namedManifest(2), engine.table());
    int historyChanges = 0;
    QObject::connect(&model, &EditorModel::historyChanged, [&] { ++historyChanges; });
    model.beginEditGroup();
    for (double value : {70.0, 60.0, 50.0}) model.setOpacity(value, 0);
    EXPECT_FALSE(model.canUndo()) << "not while the drag goes on";
    model.endEditGroup();
    ASSERT_TRUE(model.canUndo());
    EXPECT_EQ(historyChanges, 1);
    model.undo();
    EXPECT_EQ(model.weights(), (std::vector<double>{100, 80}));
    EXPECT_FALSE(model.canUndo());

    model.beginEditGroup();
    model.setOpacity(100, 0);  // the value it already shows: an override, so a change
    model.setOpacity(90, 0);
    model.endEditGroup();
    model.undo();
    // One undo takes back both edits of the group, the override at 100 included.
    EXPECT_TRUE(model.opacityOverrides().empty());
    model.beginEditGroup();
    model.endEditGroup();
    EXPECT_FALSE(model.canUndo()) << "a group without a change is no step";
}

TEST(EditHistory, NothingIsUndoneWhileSaving) {
    FakeEngine engine;
    EditorEngine table = engine.table();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    // The init capture copies the old fullImage before the assignment replaces it; calling
    // table.fullImage inside would lead back to this lambda.
    table.fullImage = [open, inner = table.fullImage](const InputPhoto& photo,
                                                      Composite::Size canvas) {
        open.wait();
        return inner(photo, canvas);
    };
    EditorModel model(namedManifest(2), table);
    // An empty quit action keeps the finished save from acting on the test's process.
    model.setQuitAction([] {});
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.canSave(); }));
    model.setOpacity(30, 1);
    ASSERT_TRUE(model.canUndo());
    model.saveToLightroom();
    EXPECT_FALSE(model.canUndo());
    // This undo has to be ignored, so the weight stays at 30.
    model.undo();
    EXPECT_EQ(model.weights()[1], 30);
    // The gate must open before the wait below, since the save can't get past fullImage until
    // then.
    gate->set_value();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_TRUE(model.canUndo()) << "the save and its texts added no step";
    // One undo empties the history, so the opacity edit was its only step.
    model.undo();
    EXPECT_FALSE(model.canUndo());
}

}  // namespace
