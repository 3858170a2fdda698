// SPDX-License-Identifier: GPL-3.0-or-later
// The layer arithmetic: blend weights, blend order, canvas size and the stable photo order.

#include <gtest/gtest.h>

#include "editor/layer_state.h"
#include "editor_fixtures.h"

namespace {

using Weights = std::vector<double>;
using Order = std::vector<int>;

// The three sizes differ on purpose: state.size() then tells which photo sets the canvas, 600 x
// 400 for photo 0, 800 x 500 for photo 1 and 300 x 200 for photo 2.
LayerState threePhotos() {
    LayerState state = LayerState::initial(EditorTest::namedManifest(3).inputs, {600, 400});
    state.sourceSizes = {{600, 400}, {800, 500}, {300, 200}};
    return state;
}

// One step of the worked example and what follows from it.
struct Step {
    const char* what;
    // Changes the state left by the step before it, so the steps of a table build on each other
    // and cannot be reordered or dropped alone.
    std::function<void(LayerState&)> apply;
    // Indexed by photo, not by place in the stack or in the blend order.
    Weights weights;
    Order blendOrder;
    Composite::Size size;
};

TEST(LayerState, WorkedExampleOfThreePhotos) {
    const Step steps[] = {
        {"initial", [](LayerState&) {}, {100, 80, 70}, {0, 1, 2}, {600, 400}},
        {"photo 2 moved up twice",
         [](LayerState& s) {
             // The first argument is a position in layerOrder, not a photo. Moving position 2 up
             // turns {0, 1, 2} into {0, 2, 1}; photo 2 is then at position 1, so the next call has
             // to name 1 to give {2, 0, 1}. The weights stay with their photos until resetOpacity
             // deals 100, 80, 70 along the new order, which gives {80, 70, 100} by photo.
             EXPECT_TRUE(s.moveLayer(2, -1));
             EXPECT_TRUE(s.moveLayer(1, -1));
             EXPECT_EQ(s.layerOrder, (Order{2, 0, 1}));
         },
         {100, 80, 70},
         {0, 1, 2},
         {600, 400}},
        {"reset follows the layer order",
         [](LayerState& s) { s.resetOpacity(); },
         {80, 70, 100},
         {0, 1, 2},
         {600, 400}},
        {"reference 1, gaps only",
         [](LayerState& s) {
             s.whiteEdgeFill = WhiteEdgeFill::reference;
             // The chosen reference leads the blend order, the rest follow by index: {1, 0, 2}.
             // Dealing 100, 80, 70 along it gives photo 0 its 80 and photo 2 its 70, and photo 1
             // counts as 0 while it only fills gaps. The canvas becomes photo 1's 800 x 500.
             s.referenceIndex = 1;
         },
         {80, 0, 70},
         {1, 0, 2},
         {800, 500}},
        {"override of the gaps-only reference is ignored",
         [](LayerState& s) { s.opacityOverrides[1] = 40; },
         {80, 0, 70},
         {1, 0, 2},
         {800, 500}},
        {"gaps-only off: the override applies",
         [](LayerState& s) { s.referenceOnlyForGaps = false; },
         {80, 40, 70},
         {1, 0, 2},
         {800, 500}},
        {"override removed: the reference leads the stack",
         [](LayerState& s) { s.opacityOverrides.erase(1); },
         {80, 100, 70},
         {1, 0, 2},
         {800, 500}},
        {"reset under a reference keeps the stack",
         [](LayerState& s) {
             // An override that the reset has to remove; otherwise photo 0 would show 10 instead
             // of 80.
             s.opacityOverrides[0] = 10;
             s.resetOpacity();
             EXPECT_TRUE(s.opacityOverrides.empty());
             // The stored defaults still follow layerOrder {2, 0, 1}, not the reference's stack,
             // so the last step gets {80, 70, 100} back once the reference stops counting.
             EXPECT_EQ(s.stackDefaults, (Weights{80, 70, 100}));
         },
         {80, 100, 70},
         {1, 0, 2},
         {800, 500}},
        {"reference kept in nearby mode has no effect",
         [](LayerState& s) { s.whiteEdgeFill = WhiteEdgeFill::nearby; },
         {80, 70, 100},
         {0, 1, 2},
         {600, 400}},
    };
    LayerState state = threePhotos();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(state);
        EXPECT_EQ(state.weights(), step.weights);
        EXPECT_EQ(state.blendOrder(), step.blendOrder);
        EXPECT_EQ(state.size(), step.size);
        Weights inBlendOrder;
        // layerWeights() lists the same weights by place in the blend order: {80, 0, 70} with the
        // order {1, 0, 2} becomes {0, 80, 70}.
        for (int index : step.blendOrder) inBlendOrder.push_back(step.weights[index]);
        EXPECT_EQ(state.layerWeights(), inBlendOrder);
    }
}

TEST(LayerState, ReferenceModeWithoutAPhotoIsRequiredAndChangesNothing) {
    LayerState state = threePhotos();
    state.whiteEdgeFill = WhiteEdgeFill::reference;
    EXPECT_TRUE(state.requiresReference());
    // No index has been chosen, so weights, order and canvas stay those of the initial state
    // although the mode is already set.
    EXPECT_FALSE(state.selectedReference());
    EXPECT_EQ(state.blendOrder(), (Order{0, 1, 2}));
    EXPECT_EQ(state.size(), (Composite::Size{600, 400}));
    EXPECT_EQ(state.weights(), (Weights{100, 80, 70}));
}

TEST(LayerState, ReferenceWithoutLoadedSizesKeepsPhotoZerosCanvas) {
    LayerState state = threePhotos();
    // With no sizes to look up, reference 2 cannot supply its 300 x 200, and the size given to
    // initial() stands.
    state.sourceSizes.clear();
    state.whiteEdgeFill = WhiteEdgeFill::reference;
    state.referenceIndex = 2;
    EXPECT_EQ(state.size(), (Composite::Size{600, 400}));
}

TEST(LayerState, MovesOffEitherEndChangeNothing) {
    LayerState state = threePhotos();
    EXPECT_FALSE(state.moveLayer(0, -1));
    EXPECT_FALSE(state.moveLayer(2, 1));
    // The target, position 0, is valid here, so the starting position has to be checked as well.
    EXPECT_FALSE(state.moveLayer(-1, 1));
    EXPECT_FALSE(state.moveLayer(1, 1 << 30));
    // The sum is 1, again a valid target from an impossible start. Both this and the sum above
    // stay within a 32-bit int.
    EXPECT_FALSE(state.moveLayer(1 << 30, -(1 << 30) + 1));
    EXPECT_EQ(state.layerOrder, (Order{0, 1, 2}));
}

TEST(LayerState, VisibilityNeedsOneWeightAboveZero) {
    LayerState state = threePhotos();
    state.opacityOverrides = {{0, 0}, {1, 0}, {2, 0}};
    EXPECT_FALSE(state.hasVisiblePhoto());
    // The smallest whole weight is enough to make the stack visible.
    state.opacityOverrides[2] = 1;
    EXPECT_TRUE(state.hasVisiblePhoto());
    // A gaps-only reference counts as 0 whatever its override says.
    state.whiteEdgeFill = WhiteEdgeFill::reference;
    state.referenceIndex = 2;
    state.opacityOverrides[2] = 100;
    EXPECT_FALSE(state.hasVisiblePhoto());
}

TEST(LayerState, InitialStackOfTwoAndTwelvePhotos) {
    const LayerState two = LayerState::initial(EditorTest::namedManifest(2).inputs, {1, 1});
    EXPECT_EQ(two.stackDefaults, (Weights{100, 80}));
    EXPECT_EQ(two.layerOrder, (Order{0, 1}));
    const LayerState twelve = LayerState::initial(EditorTest::namedManifest(12).inputs, {1, 1});
    // The defaults drop by 20 once, then by 10 down to 10 for the ninth photo, and stay at 5 from
    // the tenth on, so no photo starts out invisible.
    EXPECT_EQ(twelve.stackDefaults, (Weights{100, 80, 70, 60, 50, 40, 30, 20, 10, 5, 5, 5}));
}

std::vector<InputPhoto> photos(
    std::initializer_list<std::tuple<std::string, std::string, std::optional<std::string>>> list) {
    std::vector<InputPhoto> result;
    // Each tuple is name, original and catalog ID; an empty last element means the photo has no
    // ID.
    for (const auto& [name, original, catalogID] : list)
        result.push_back({"/in/" + name, name, original, catalogID});
    return result;
}

TEST(StablePhotoOrder, NamesCompareNumericallyThenByPlainText) {
    struct Case {
        const char* what;
        std::vector<InputPhoto> photos;
        // Input indices in sorted order, not the rank of each photo: IDs 7, none and 3 give {1, 2,
        // 0}.
        Order expected;
    };
    // Compared byte by byte, the decomposed form would sort first, because a plain "e" is below
    // the first UTF-8 byte of the composed letter. The case expects {1, 0}, which needs the names
    // to tie and the originals "/1" and "/2" to decide.
    const std::string composedE = "\u00e9";     // é as one code point
    const std::string decomposedE = "e\u0301";  // e and a combining acute accent
    const Case cases[] = {
        {"9 before 10", photos({{"IMG 10.dng", "a", {}}, {"IMG 9.dng", "b", {}}}), {1, 0}},
        {"equal photos keep manifest order",
         photos({{"same.dng", "o", {}}, {"same.dng", "o", {}}, {"same.dng", "o", {}}}),
         {0, 1, 2}},
        // Folding case would tie these and fall back to code points, putting "B" first.
        {"case is not folded", photos({{"b.dng", "x", {}}, {"B.dng", "x", {}}}), {0, 1}},
        {"same name: the original decides", photos({{"n", "/z", {}}, {"n", "/a", {}}}), {1, 0}},
        {"same name and original: the catalog ID decides, missing counts as empty",
         photos({{"n", "/o", std::string("7")}, {"n", "/o", {}}, {"n", "/o", std::string("3")}}),
         {1, 2, 0}},
        {"canonically equal names compare as the same text",
         photos({{"caf" + decomposedE, "/2", {}}, {"caf" + composedE, "/1", {}}}),
         {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stablePhotoOrder(c.photos), c.expected);
    }
}

}  // namespace
