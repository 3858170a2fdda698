// SPDX-License-Identifier: GPL-3.0-or-later
// Colour spaces, bitmaps and conversions, checked against lcms2 as the independent oracle.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/image/draw.h"
#include "engine/platform/color_model.h"
#include "engine/platform/parallel.h"
#include "engine_test_support.h"
#include "job/tessary_error.h"

namespace {

using namespace EngineTest;

// Most conversion checks send one colour down two routes: the engine turns a float or byte image
// into rgbaFloat pixels, and lcms2 transforms the same numbers using the two spaces' ICC bytes.
// The profiles lcms2 builds here go through the same reader as real ones, so matrix, table and
// refused profiles are all covered. Where lcms2 is not the reference, expected values come from
// literal numbers or from decodeSRGB, which undoes the sRGB curve for one component in 0...1. The
// remaining tests cover shared instances, bitmap layout, refused sizes and round trips. No test
// depends on another having run first.
double decodeSRGB(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// lcms2 profile handles are plain void pointers, so unique_ptr needs this deleter to close them;
// it is not called for a null handle.
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Yields an empty Profile when lcms2 cannot read the bytes, which callers can test like a pointer.
Profile open(const std::vector<std::uint8_t>& bytes) {
    return Profile(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
}

// lcms2's float conversion of one colour between two profiles.
std::array<float, 3> lcmsConvert(const std::vector<std::uint8_t>& from,
                                 const std::vector<std::uint8_t>& to, std::array<float, 3> in) {
    Profile a = open(from), b = open(to);
    // Float formats on both sides let lcms2 return values below 0 or above 1, so colours outside
    // the target gamut can be compared too. The relative colorimetric intent maps white to white.
    cmsHTRANSFORM t = cmsCreateTransform(a.get(), TYPE_RGB_FLT, b.get(), TYPE_RGB_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    std::array<float, 3> out{};
    cmsDoTransform(t, in.data(), out.data(), 1);
    cmsDeleteTransform(t);
    return out;
}

// The engine's conversion of one float colour: encoded in `from` (as rgbaFloat data in that
// space), read back as float data in `to`.
std::array<float, 3> engineConvert(const ColorSpaceRef& from, const ColorSpaceRef& to,
                                   std::array<float, 3> in) {
    auto source = Bitmap::tryCreate(1, 1, PixelFormat::rgbaFloat, from);
    auto* p = reinterpret_cast<float*>(source->data());
    // Alpha 1 makes premultiplied and straight colour the same, so the three components need no
    // scaling on the way in or out.
    p[0] = in[0], p[1] = in[1], p[2] = in[2], p[3] = 1;
    // The pixels must be written before this line: the bitmap is moved into the Image, and p is
    // not used afterwards.
    const Image result = converted(Image(std::move(*source)), PixelFormat::rgbaFloat, to);
    const RGBA q = floatAt(result, 0, 0);
    return {q.r, q.g, q.b};
}

TEST(ColorSpaces, NamedSpacesAreCreatedOnceAcrossThreads) {
    // Each thread writes its own element, so the vector needs no lock.
    std::vector<const ColorSpace*> seen(8);
    {
        // The jthreads join when this inner block ends, so all eight pointers are in place before
        // they are compared below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { seen[std::size_t(i)] = displayP3().get(); });
    }
    for (auto* s : seen) EXPECT_EQ(s, displayP3().get());
    EXPECT_EQ(sRGB()->kind(), ColorSpace::Kind::sRGB);
    EXPECT_EQ(linearRec2020()->kind(), ColorSpace::Kind::linearRec2020);
    EXPECT_EQ(deviceGray()->kind(), ColorSpace::Kind::deviceGray);
}

TEST(ColorSpaces, EveryNamedProfileIsAValidICCProfile) {
    for (const auto* space :
         {&sRGB(), &displayP3(), &linearSRGB(), &linearRec2020(), &deviceGray()}) {
        const auto& bytes = (*space)->iccProfile();
        // An ICC header alone takes 128 bytes, so a usable profile must be longer.
        ASSERT_GT(bytes.size(), 128u) << (*space)->name();
        Profile p = open(bytes);
        ASSERT_TRUE(p) << (*space)->name();
        // This holds for the grey profile too: for grey data lcms2 looks for the single grey curve
        // instead of three colorants and curves.
        EXPECT_TRUE(cmsIsMatrixShaper(p.get())) << (*space)->name();
        // The engine's own reader has to accept what the engine writes, not just lcms2.
        EXPECT_NE(ColorSpace::fromICC(bytes), nullptr) << (*space)->name();
    }
}

// The exact matrix-and-curve maths between the named spaces agrees with lcms2 reading the
// profiles the engine embeds in files.
TEST(ColorSpaces, ConversionsBetweenNamedSpacesMatchLcms) {
    // Grey is left out because both conversion helpers work on three components.
    const std::vector<ColorSpaceRef> spaces{sRGB(), displayP3(), linearSRGB(), linearRec2020()};
    // The fixed seed repeats the same colours on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const auto& from : spaces)
        for (const auto& to : spaces) {
            // Sixteen ordered pairs, each space to itself included, with 20 colours apiece give
            // 320 colours.
            for (int i = 0; i < 20; ++i) {
                const std::array<float, 3> c{unit(random), unit(random), unit(random)};
                const auto expected = lcmsConvert(from->iccProfile(), to->iccProfile(), c);
                const auto actual = engineConvert(from, to, c);
                // Beyond 0...1 the extended curves are mirrored at 0, where lcms2 continues the
                // linear segment; only linear targets are compared there.
                const bool linearTarget = to == linearSRGB() || to == linearRec2020();
                // lcms2 stores colorants as 16.16 fixed point: about 2e-5 in linear light,
                // magnified up to 8 times by the steep foot of the sRGB curve.
                for (int k = 0; k < 3; ++k) {
                    // The range is tested per component, so a colour with one component outside
                    // 0...1 still has its other two compared.
                    if (linearTarget || (expected[k] >= 0 && expected[k] <= 1)) {
                        // 5e-4 is about an eighth of an 8-bit step (5e-4 * 255 = 0.13).
                        EXPECT_NEAR(actual[k], expected[k], 5e-4)
                            << from->name() << " -> " << to->name() << " component " << k;
                    }
                }
            }
        }
}

TEST(ColorSpaces, KnownPrimariesConvertAsPublished) {
    // Display P3 red in linear sRGB lies outside the sRGB gamut and must stay there.
    const auto red = engineConvert(displayP3(), linearSRGB(), {1, 0, 0});
    // Clipping to the sRGB gamut would give 1, 0, 0 here, which the tolerance of 2e-3 tells apart
    // from all three values.
    EXPECT_NEAR(red[0], 1.2249, 2e-3);
    EXPECT_NEAR(red[1], -0.0420, 2e-3);
    EXPECT_NEAR(red[2], -0.0197, 2e-3);
    const auto green = engineConvert(linearRec2020(), linearSRGB(), {0, 1, 0});
    EXPECT_NEAR(green[0], -0.5876, 2e-3);
    EXPECT_NEAR(green[1], 1.1329, 2e-3);
    EXPECT_NEAR(green[2], -0.1006, 2e-3);
}

TEST(ColorSpaces, AdobeRGBProfileGoesThroughItsCurvesAndMatrix) {
    // Adobe RGB (1998) made with lcms2: its primaries, D65, gamma 563/256.
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    Profile adobe(cmsCreateRGBProfile(&white, &primaries, curves));
    // One free is enough although the curve is listed three times, and it can come this early
    // because the profile keeps its own copy.
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // With a null buffer lcms2 only reports the size needed; the second call fills a vector of
    // that size.
    cmsSaveProfileToMem(adobe.get(), nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(adobe.get(), bytes.data(), &size);
    const ColorSpaceRef space = ColorSpace::fromICC(bytes);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->kind(), ColorSpace::Kind::icc);
    // Every photo of a shoot carries this profile: the others get the same space, curve tables
    // and all. A profile differing in one byte is a space of its own.
    EXPECT_EQ(ColorSpace::fromICC(bytes), space);
    // The extra byte follows the end of the profile, so the colours are unchanged and only the
    // bytes differ. The space must still load, yet not be shared with the first.
    std::vector<std::uint8_t> other = bytes;
    other.push_back(0);
    const ColorSpaceRef padded = ColorSpace::fromICC(other);
    ASSERT_NE(padded, nullptr);
    EXPECT_NE(padded, space);

    const Image patch = byteImage(3, 1, PixelFormat::rgbx8, space, [](int x, int, auto* p) {
        const std::uint8_t colors[3][3] = {{200, 30, 40}, {20, 180, 60}, {128, 128, 128}};
        // Only R, G and B are copied; the fourth byte of an rgbx8 pixel carries no colour.
        std::memcpy(p, colors[x], 3);
    });
    const Image linear = converted(patch, PixelFormat::rgbaFloat, linearSRGB());
    const std::uint8_t colors[3][3] = {{200, 30, 40}, {20, 180, 60}, {128, 128, 128}};
    for (int x = 0; x < 3; ++x) {
        // lcms2 gets the same encoded values the bytes stand for, such as 200 / 255 = 0.784, so
        // both routes start from one colour.
        const std::array<float, 3> in{colors[x][0] / 255.0f, colors[x][1] / 255.0f,
                                      colors[x][2] / 255.0f};
        const auto expected = lcmsConvert(bytes, linearSRGB()->iccProfile(), in);
        const RGBA got = floatAt(linear, x, 0);
        EXPECT_NEAR(got.r, expected[0], 1e-4);
        EXPECT_NEAR(got.g, expected[1], 1e-4);
        EXPECT_NEAR(got.b, expected[2], 1e-4);
    }
    // Adobe RGB green is outside sRGB: negative red survives.
    EXPECT_LT(floatAt(linear, 1, 0).r, 0.0f);
}

// An RGB profile that only lcms2 can evaluate: a 17-point table from RGB to Lab, sampled
// from sRGB.
std::vector<std::uint8_t> tableProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Both sides use 16-bit words because the table sampler below hands over its nodes in that
    // form.
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    // An input profile needs only the direction from device to Lab. With no table back from Lab it
    // can describe a source image but not a drawing target.
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    // 17 points on each of three axes make 4913 nodes; the null table leaves them to be filled by
    // the sampling call.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    // lcms2 calls the lambda for each node with its RGB and stores the Lab it writes. The lambda
    // captures nothing, as a C function pointer requires, so the transform arrives through the
    // last parameter. Returning 0 would stop the sampling.
    cmsStageSampleCLut16bit(
        table,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
            cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), in, out, 1);
            return 1;
        },
        toLab, 0);
    // The pipeline takes ownership of the table, so freeing the pipeline below frees the stage as
    // well.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsPipelineFree(pipeline);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

TEST(ColorSpaces, TableProfilesGoThroughLcms) {
    const ColorSpaceRef space = ColorSpace::fromICC(tableProfile());
    ASSERT_NE(space, nullptr);
    // Checks the route and not just the colours: a profile with a table must be evaluated by
    // lcms2, not by the engine's matrix and curves.
    EXPECT_EQ(space->impl().model, ColorSpace::Impl::Model::lcms);
    // Red rises from 0 to 252 while green falls from 255 to 3 and blue stays at 128, so the
    // samples cross the table instead of following its grey axis.
    const Image ramp = byteImage(64, 2, PixelFormat::rgbx8, space, [](int x, int, auto* p) {
        p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(255 - x * 4), p[2] = 128;
    });
    const Image linear = converted(ramp, PixelFormat::rgbaFloat, linearSRGB());
    // Within what trilinear interpolation in a 17-point Lab table gives.
    auto near = [](double expected) { return 0.01 + 0.03 * expected; };
    // Steps of 9 visit columns 0, 9 ... 63, both ends included. Reading row 1 also shows that rows
    // after the first are converted.
    for (int x = 0; x < 64; x += 9) {
        const RGBA p = floatAt(linear, x, 1);
        const double r = decodeSRGB(x * 4 / 255.0), g = decodeSRGB((255 - x * 4) / 255.0),
                     b = decodeSRGB(128 / 255.0);
        // The allowance grows with the light: 0.01 at black, 0.04 at full, and about 0.016 for the
        // blue of 128, which decodes to 0.216.
        EXPECT_NEAR(p.r, r, near(r)) << x;
        EXPECT_NEAR(p.g, g, near(g)) << x;
        EXPECT_NEAR(p.b, b, near(b)) << x;
        EXPECT_EQ(p.a, 1);
    }
}

// A screen's profile is used only when the pixel loops can draw into it; any other leaves the
// screen sRGB.
TEST(ColorSpaces, ScreenSpacesAreRGBMatrixProfilesOnly) {
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE wide{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    // Takes over the handle and closes it once the bytes are saved, so a profile passed in must
    // not be used again.
    const auto bytesOf = [](cmsHPROFILE profile) {
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(profile, nullptr, &size);
        std::vector<std::uint8_t> bytes(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
        cmsCloseProfile(profile);
        return bytes;
    };
    const std::vector<std::uint8_t> matrix = bytesOf(cmsCreateRGBProfile(&white, &wide, curves));
    const std::vector<std::uint8_t> gray = bytesOf(cmsCreateGrayProfile(&white, gamma));
    // Freed only now because both the RGB and the grey profile are built from it.
    cmsFreeToneCurve(gamma);

    const ColorSpaceRef screen = ColorSpace::ofScreen(matrix);
    ASSERT_NE(screen, nullptr);
    // A screen profile shares its space with images that carry the same bytes.
    EXPECT_EQ(screen, ColorSpace::fromICC(matrix));
    // P3 red lies inside these primaries: drawn into the screen's space it is not clipped.
    const Image red = byteImage(1, 1, PixelFormat::rgbx8, displayP3(),
                                [](int, int, auto* p) { p[0] = 255, p[1] = 0, p[2] = 0; });
    const Image shown = converted(red, PixelFormat::rgbaFloat, screen);
    const auto expected = lcmsConvert(displayP3()->iccProfile(), matrix, {1, 0, 0});
    const RGBA got = floatAt(shown, 0, 0);
    EXPECT_NEAR(got.r, expected[0], 2e-3);
    EXPECT_NEAR(got.g, expected[1], 2e-3);
    EXPECT_NEAR(got.b, expected[2], 2e-3);
    // Clipped red would read 1, so a value clearly below it shows that the wider primaries were
    // used.
    EXPECT_LT(got.r, 0.95f);

    // The first two are well-formed profiles of the wrong sort: one grey, one with a table, which
    // fromICC accepts. The others are no bytes at all, and 200 bytes that are longer than an ICC
    // header but hold no profile.
    for (const auto& refused :
         {gray, tableProfile(), std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(200, 7)})
        EXPECT_EQ(ColorSpace::ofScreen(refused), nullptr);
}

TEST(ColorSpaces, UnusableProfilesAreRefused) {
    EXPECT_EQ(ColorSpace::fromICC({}), nullptr);
    // 500 bytes are more than a header needs, so it is the content that gets refused, not the
    // length.
    EXPECT_EQ(ColorSpace::fromICC(std::vector<std::uint8_t>(500, 0x41)), nullptr);
}

TEST(RgbContext, TruncatesAndLaysOutPixels) {
    // Rounding would give a width of 1201; the fraction has to be dropped.
    Bitmap b16 = rgbContext({1200.9, 800.2}, 16, linearRec2020());
    EXPECT_EQ(b16.width(), 1200);
    EXPECT_EQ(b16.height(), 800);
    EXPECT_EQ(b16.format(), PixelFormat::rgbx16);
    // Four 16-bit samples take 8 bytes a pixel. The comparison is not an equality, so rows may be
    // padded.
    EXPECT_GE(b16.bytesPerRow(), 8u * 1200);
    Bitmap b8 = rgbContext({3, 2}, 8, sRGB());
    EXPECT_EQ(b8.format(), PixelFormat::rgbx8);
    EXPECT_GE(b8.bytesPerRow(), 4u * 3);

    // A linear colour lands in the 16-bit bitmap as little-endian R, G, B.
    const Image image = floatImage(1, 1, [](int, int) { return RGBA{0.25, 0.5, 1.0, 1}; });
    Bitmap rec = rgbContext({1, 1}, 16, linearSRGB());
    draw(image, rec, {0, 0, 1, 1});
    // Values round to nearest: 0.25 * 65535 = 16383.75 becomes 16384, and 0.5 * 65535 = 32767.5
    // becomes 32768.
    EXPECT_EQ(u16At(rec, 0, 0, 0), 16384);
    EXPECT_EQ(u16At(rec, 0, 0, 1), 32768);
    EXPECT_EQ(u16At(rec, 0, 0, 2), 65535);
    draw(image, b8, {0, 0, 1, 1});
    EXPECT_EQ(b8.data()[0], 137);  // sRGB encoding of linear 0.25
    // Linear 0.5 encodes to 0.7354, and 0.7354 * 255 = 187.5 ends up as 188.
    EXPECT_EQ(b8.data()[1], 188);
    EXPECT_EQ(b8.data()[2], 255);
}

TEST(RgbContext, RefusesWhatCannotBeAllocated) {
    // The first size would need 8e12 bytes at 8 bytes a pixel. The others have no pixels: 0.5
    // truncates to 0, and a negative width must be caught before it turns into a huge unsigned
    // size.
    for (Size size : {Size{1e6, 1e6}, Size{0, 10}, Size{10, 0.5}, Size{-5, 5}}) {
        try {
            rgbContext(size, 16, sRGB());
            // Reached only when nothing was thrown, which is itself the failure.
            ADD_FAILURE() << size.width << " x " << size.height;
        } catch (const TessaryError& e) {
            EXPECT_STREQ(e.what(), "Cannot allocate the output image.");
        }
    }
}

TEST(Conversion, IntegerRoundTripsAreExact) {
    // Red takes all 256 byte values and green takes them in reverse, so the exact round trip is
    // proven for the whole curve, not for samples of it.
    const Image ramp = byteImage(256, 1, PixelFormat::rgbx8, sRGB(), [](int x, int, auto* p) {
        p[0] = std::uint8_t(x), p[1] = std::uint8_t(255 - x), p[2] = std::uint8_t(x / 2);
    });
    const Image linear = converted(ramp, PixelFormat::rgbaFloat, linearSRGB());
    const Image back = converted(linear, PixelFormat::rgbx8, sRGB());
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(back.row(0)[4 * x + c], ramp.row(0)[4 * x + c]);

    // Through 16-bit Display P3 and back: within one 8-bit step.
    const Image p3 = converted(linear, PixelFormat::rgbx16, displayP3());
    const Image again = converted(p3, PixelFormat::rgbx8, sRGB());
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(again.row(0)[4 * x + c], ramp.row(0)[4 * x + c], 1) << x;
}

TEST(Conversion, ExtendedRangeSurvivesTheWorkingSpace) {
    // Red lies above 1 and green below 0, so clipping at either end in either conversion would
    // show in the result.
    const Image bright = floatImage(1, 1, [](int, int) { return RGBA{1.5f, -0.2f, 0.5f, 1}; });
    const Image rec = converted(bright, PixelFormat::rgbaFloat, linearRec2020());
    const Image back = converted(rec, PixelFormat::rgbaFloat, linearSRGB());
    const RGBA p = floatAt(back, 0, 0);
    EXPECT_NEAR(p.r, 1.5f, 1e-5);
    EXPECT_NEAR(p.g, -0.2f, 1e-5);
    EXPECT_NEAR(p.b, 0.5f, 1e-5);
}

TEST(Conversion, GreyMasksAndAlpha) {
    const Image mask = byteImage(2, 1, PixelFormat::gray8, deviceGray(),
                                 [](int x, int, auto* p) { *p = x ? 255 : 0; });
    const Image linear = converted(mask, PixelFormat::rgbaFloat, linearSRGB());
    EXPECT_FLOAT_EQ(floatAt(linear, 0, 0).g, 0);
    // Full grey becomes full light; green stands in for the colour components here.
    EXPECT_NEAR(floatAt(linear, 1, 0).g, 1, 1e-6);
    EXPECT_FLOAT_EQ(floatAt(linear, 1, 0).a, 1);

    // A half-transparent premultiplied sRGB overlay keeps its colour and alpha.
    const Image overlay = byteImage(1, 1, PixelFormat::rgba8, sRGB(), [](int, int, auto* p) {
        p[0] = 100, p[1] = 50, p[2] = 0, p[3] = 128;
    });
    const RGBA o = floatAt(converted(overlay, PixelFormat::rgbaFloat, linearSRGB()), 0, 0);
    EXPECT_NEAR(o.a, 128 / 255.0, 1e-6);
    // Colour must be divided by alpha before the curve is undone: 100 / 128 = 0.781 decodes to
    // about 0.57. Decoding the premultiplied 100 / 255 first and dividing afterwards would give
    // about 0.25.
    EXPECT_NEAR(o.r / o.a, decodeSRGB(100 / 128.0), 1e-4);
}

}  // namespace
