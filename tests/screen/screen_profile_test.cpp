// SPDX-License-Identifier: GPL-3.0-or-later
// The screen's colour profile under a virtual X display: a wide-gamut profile set on the root
// window, as a desktop's colour management sets it, changes the preview's and the 100 % view's
// pixels as the profile demands, and taking it away shows sRGB again. lcms2 is the oracle.
// Run by ctest under xvfb-run with the xcb platform.

// libvips before any Qt header: Qt's "signals" keyword would break GLib's headers.
#include <vips/vips8>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "app/editor_delegate.h"
#include "app/editor_window.h"
#include "app/screen_profile.h"
#include "editor/editor_model.h"
#include "engine/platform/color_space.h"
#include "engine/platform/decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile of D65 and the sRGB curve with the given primaries.
Bytes rgbProfile(const cmsCIExyYTRIPLE& primaries) {
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes bytes = bytesOf(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

const Bytes& displayP3Profile() {
    static const Bytes bytes =
        rgbProfile({{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}});
    return bytes;
}

// A wide-gamut monitor: BT.2020 primaries.
const Bytes& wideProfile() {
    static const Bytes bytes =
        rgbProfile({{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}});
    return bytes;
}

// lcms2's 8-bit conversion of one colour.
std::array<int, 3> lcmsConvert(const Bytes& from, const Bytes& to, std::array<std::uint8_t, 3> in) {
    cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
    cmsHTRANSFORM transform = cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_RGB_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    std::array<std::uint8_t, 3> out{};
    cmsDoTransform(transform, in.data(), out.data(), 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return {out[0], out[1], out[2]};
}

xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root() {
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

xcb_atom_t atom(const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection(), xcb_intern_atom(connection(), 0, std::uint16_t(name.size()), name.data()),
        nullptr);
    const xcb_atom_t value = reply->atom;
    free(reply);
    return value;
}

// Sets, or with no bytes deletes, screen 0's profile on the root window, as a colour manager.
void setScreenProfile(const Bytes& bytes) {
    const xcb_atom_t name = atom(ScreenProfile::propertyName(0));
    if (bytes.empty())
        xcb_delete_property(connection(), root(), name);
    else
        xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, root(), name, XCB_ATOM_CARDINAL, 8,
                            std::uint32_t(bytes.size()), bytes.data());
    xcb_flush(connection());
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QTest::qWait(10);
    return done();
}

std::array<int, 3> centre(const QImage& image) {
    const QRgb pixel = image.pixel(image.width() / 2, image.height() / 2);
    return {qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

void expectNear(std::array<int, 3> got, std::array<int, 3> expected, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], 2) << what << ", channel " << c;
}

// Two photos of saturated Display P3 red, their profile embedded.
Manifest redJob(const QTemporaryDir& folder) {
    Manifest manifest;
    const std::filesystem::path base = folder.path().toStdString();
    for (int i = 0; i < 2; ++i) {
        vips::VImage image = vips::VImage::black(48, 32, vips::VImage::option()->set("bands", 3))
                                 .linear({1, 1, 1}, {255, 0, 0})
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .copy();
        vips_image_set_blob_copy(image.get_image(), "icc-profile-data", displayP3Profile().data(),
                                 displayP3Profile().size());
        const std::string file = (base / ("red-" + std::to_string(i) + ".png")).string();
        image.pngsave(file.c_str());
        manifest.inputs.push_back({file, "red-" + std::to_string(i) + ".png", file, std::nullopt});
    }
    manifest.receipt = (base / "receipt.txt").string();
    manifest.directory = base.string();
    return manifest;
}

TEST(ScreenProfile, AWideGamutProfileShowsP3RedAsTheProfileDemands) {
    ASSERT_NE(connection(), nullptr) << "needs the xcb platform on an X display";
    const std::array<int, 3> wideRed = lcmsConvert(displayP3Profile(), wideProfile(), {255, 0, 0});
    // P3 red lies far inside BT.2020, and beyond sRGB, where it is clipped to pure red.
    ASSERT_LT(wideRed[0], 235);
    const std::array<int, 3> clippedRed{255, 0, 0};

    setScreenProfile(wideProfile());
    QTemporaryDir folder;
    EditorDelegate delegate(std::make_unique<EditorModel>(redJob(folder)));
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.window()));
    EditorModel& model = delegate.model();
    ASSERT_TRUE(waitFor([&] { return !model.previewDisplayImage().isNull(); }));
    EXPECT_EQ(model.displaySpace().get(), Composite::ColorSpace::fromICC(wideProfile()).get());
    expectNear(centre(model.previewDisplayImage()), wideRed, "preview on the wide screen");
    // The preview itself stays Display P3, whatever the screen.
    ASSERT_TRUE(waitFor([&] { return !model.previewImage().isNull(); }));
    expectNear(centre(model.previewImage()), {255, 0, 0}, "the Display P3 preview");

    model.setZoom(1);
    ASSERT_TRUE(waitFor([&] { return !model.fullResolutionImage().isNull(); }));
    expectNear(centre(model.fullResolutionImage()), wideRed, "100 % view on the wide screen");

    // The colour manager takes the profile away: sRGB, and P3 red is clipped.
    setScreenProfile({});
    ASSERT_TRUE(waitFor([&] { return model.displaySpace() == Composite::sRGB(); }));
    expectNear(centre(model.previewDisplayImage()), clippedRed, "preview on an sRGB screen");
    ASSERT_TRUE(waitFor([&] { return !model.fullResolutionImage().isNull(); }));
    expectNear(centre(model.fullResolutionImage()), clippedRed, "100 % view on an sRGB screen");

    // And sets it again while the window is open.
    setScreenProfile(wideProfile());
    ASSERT_TRUE(waitFor([&] { return model.displaySpace() != Composite::sRGB(); }));
    expectNear(centre(model.previewDisplayImage()), wideRed, "preview after the profile changed");
    setScreenProfile({});
}

TEST(ScreenProfile, PropertiesAreNumberedByScreen) {
    EXPECT_EQ(ScreenProfile::propertyName(0), "_ICC_PROFILE");
    EXPECT_EQ(ScreenProfile::propertyName(2), "_ICC_PROFILE_2");
    if (connection()) {
        EXPECT_TRUE(ScreenProfile::read(5).empty());
    }
}

}  // namespace

int main(int argc, char** argv) {
    Composite::Decoder::initialiseVips();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
