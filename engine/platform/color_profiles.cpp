// SPDX-License-Identifier: GPL-3.0-or-later
// The lcms2 side of the colour spaces: the ICC profiles of the named spaces, the reading of
// embedded profiles into matrices and curve tables, and float transforms for profiles that only
// lcms2 can evaluate.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/platform/color_model.h"
#include "engine/platform/color_space.h"

namespace Composite {

// Builds colour spaces from named primaries, a bare matrix or ICC bytes, and fills each Impl with
// the matrices and curve tables that conversions read. ICC bytes pass through the small cache of
// fromICC to readICC, which tries a matrix or grey-curve model first and falls back to an lcms2
// transform into linear sRGB. The tables are built with the space, except the 16-bit decoding
// table, which decode16 fills on first use. Tone curves read from a profile belong to that
// profile, so the Impl pointing to them also keeps it open.
void LcmsProfileDeleter::operator()(void* profile) const {
    if (profile) cmsCloseProfile(static_cast<cmsHPROFILE>(profile));
}

// The curve is applied to the magnitude and the sign put back, so pow does not see a negative
// base: 0.5 gives about 0.214 and -0.5 about -0.214. Values above 1 continue along the power
// segment.
double srgbDecode(double v) {
    const double a = std::fabs(v);
    const double l = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    return std::copysign(l, v);
}

// The inverse of srgbDecode, mirrored at 0 in the same way. The two thresholds belong together:
// 0.04045 / 12.92 is 0.0031308, so both functions change segment at the same point.
double srgbEncode(double v) {
    const double a = std::fabs(v);
    const double e = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
    return std::copysign(e, v);
}

// The once flag sits in the table set, not in the space, because channels and whole spaces may
// share a set. Whichever caller comes first fills it and concurrent callers wait, so all sharers
// must have the same curve. For a table curve the profile must still be open, since toneCurves
// points into it.
const std::vector<float>& ColorSpace::Impl::decode16(int channel) const {
    CurveTables& tables = *curves[channel];
    std::call_once(tables.decode16Once, [&] {
        tables.decode16.resize(65536);
        for (int i = 0; i < 65536; ++i) {
            const double v = i / 65535.0;
            double l = v;
            if (transfer == Transfer::sRGB)
                l = srgbDecode(v);
            else if (transfer == Transfer::table)
                l = cmsEvalToneCurveFloat(static_cast<const cmsToneCurve*>(toneCurves[channel]),
                                          float(v));
            tables.decode16[i] = float(l);
        }
    });
    return tables.decode16;
}

namespace {

// D50 as lcms2 defines the profile connection space.
constexpr double d50[3] = {0.9642, 1.0, 0.8249};

// Returns the matrix that carries XYZ under the given white to XYZ under D50. Both whites are
// turned into Bradford cone responses, each response is scaled by the ratio of the two, and the
// result is turned back into XYZ. The given white itself therefore lands on D50.
Matrix3 bradfordToD50(const double white[3]) {
    const Matrix3 bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                           0.0367, 0.0389, -0.0685, 1.0296};
    double src[3], dst[3];
    for (int i = 0; i < 3; ++i) {
        src[i] = bradford[i * 3] * white[0] + bradford[i * 3 + 1] * white[1] +
                 bradford[i * 3 + 2] * white[2];
        dst[i] =
            bradford[i * 3] * d50[0] + bradford[i * 3 + 1] * d50[1] + bradford[i * 3 + 2] * d50[2];
    }
    const Matrix3 scale{dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};
    return multiply(inverse(bradford), multiply(scale, bradford));
}

// The x and y chromaticities of red, green and blue. Each y is a divisor in rgbToXYZD50, so it
// must not be 0.
struct Primaries {
    double rx, ry, gx, gy, bx, by;
};

constexpr double d65x = 0.3127, d65y = 0.3290;

// Linear RGB -> XYZ for the primaries and white D65, adapted to D50 (Bradford), as lcms2 builds
// the colorant tags of such a profile.
Matrix3 rgbToXYZD50(const Primaries& p) {
    // Column c becomes the XYZ of primary c at luminance 1. For sRGB red, x 0.64 and y 0.33 give X
    // = 1.939, Y = 1 and Z = 0.03 / 0.33 = 0.091.
    const double xs[3] = {p.rx, p.gx, p.bx}, ys[3] = {p.ry, p.gy, p.by};
    Matrix3 m{};
    for (int c = 0; c < 3; ++c) {
        m[0 * 3 + c] = xs[c] / ys[c];
        m[1 * 3 + c] = 1.0;
        m[2 * 3 + c] = (1 - xs[c] - ys[c]) / ys[c];
    }
    const double white[3] = {d65x / d65y, 1.0, (1 - d65x - d65y) / d65y};
    // Solves for the luminance of each primary so that RGB (1, 1, 1) adds up to the white point.
    // Scaling the columns by s fixes the balance of the three, which chromaticities alone leave
    // open.
    const Matrix3 inv = inverse(m);
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = inv[i * 3] * white[0] + inv[i * 3 + 1] * white[1] + inv[i * 3 + 2] * white[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r * 3 + c] *= s[c];
    // The adaptation is applied last, to the balanced matrix, so that RGB (1, 1, 1) maps to the
    // D50 white.
    return multiply(bradfordToD50(white), m);
}

std::shared_ptr<CurveTables> analyticTables(Transfer transfer) {
    auto tables = std::make_shared<CurveTables>();
    auto decode = [&](double v) { return transfer == Transfer::sRGB ? srgbDecode(v) : v; };
    auto encode = [&](double v) { return transfer == Transfer::sRGB ? srgbEncode(v) : v; };
    tables->decode8.resize(256);
    for (int i = 0; i < 256; ++i) tables->decode8[i] = float(decode(i / 255.0));
    tables->decodeFine.resize(CurveTables::fineSteps + 1);
    tables->encodeFine.resize(CurveTables::fineSteps + 1);
    for (int i = 0; i <= CurveTables::fineSteps; ++i) {
        const double v = double(i) / CurveTables::fineSteps;
        tables->decodeFine[i] = float(decode(v));
        tables->encodeFine[i] = float(encode(v));
    }
    return tables;
}

// Samples a profile's curve in both directions. Encoding needs the inverse curve, which lcms2
// approximates with 4096 samples; if it returns none, encodeFine holds the identity. The reversed
// curve is owned and freed here, while curve stays with its caller.
std::shared_ptr<CurveTables> toneCurveTables(const cmsToneCurve* curve) {
    auto tables = std::make_shared<CurveTables>();
    cmsToneCurve* reversed = cmsReverseToneCurveEx(4096, curve);
    tables->decode8.resize(256);
    for (int i = 0; i < 256; ++i) tables->decode8[i] = cmsEvalToneCurveFloat(curve, i / 255.0f);
    tables->decodeFine.resize(CurveTables::fineSteps + 1);
    tables->encodeFine.resize(CurveTables::fineSteps + 1);
    for (int i = 0; i <= CurveTables::fineSteps; ++i) {
        const float v = float(double(i) / CurveTables::fineSteps);
        tables->decodeFine[i] = cmsEvalToneCurveFloat(curve, v);
        tables->encodeFine[i] = reversed ? cmsEvalToneCurveFloat(reversed, v) : v;
    }
    if (reversed) cmsFreeToneCurve(reversed);
    return tables;
}

// The first save has no buffer and just reports the size needed; the second writes the bytes. A
// failure of either gives an empty vector.
std::vector<std::uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size)) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

// Writing the tag stores a copy, so the text object is freed here. This must run before
// profileBytes, or the saved profile would lack the name.
void describe(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

struct NamedSpec {
    const char* name;
    Primaries primaries;
    Transfer transfer;
};

// Kinds without a case of their own get the sRGB description. The primaries given for grey go
// unused, since makeNamedSpace builds a grey profile from the white point and curve alone.
NamedSpec namedSpec(ColorSpace::Kind kind) {
    constexpr Primaries srgb{0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    constexpr Primaries p3{0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    constexpr Primaries rec2020{0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
    switch (kind) {
        case ColorSpace::Kind::displayP3:
            return {"Display P3", p3, Transfer::sRGB};
        case ColorSpace::Kind::linearSRGB:
            return {"Linear sRGB", srgb, Transfer::linear};
        case ColorSpace::Kind::linearRec2020:
            return {"Linear Rec. 2020", rec2020, Transfer::linear};
        case ColorSpace::Kind::deviceGray:
            return {"Gray", srgb, Transfer::sRGB};
        default:
            return {"sRGB IEC61966-2.1", srgb, Transfer::sRGB};
    }
}

cmsToneCurve* buildCurve(Transfer transfer) {
    if (transfer == Transfer::linear) return cmsBuildGamma(nullptr, 1.0);
    // Type 4 takes gamma, a, b, c and d: (a x + b) ^ gamma from d upwards and c x below it. These
    // are the constants of srgbDecode rewritten in that form, so the profile and the analytic
    // tables must be changed together. The caller frees the curve.
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

}  // namespace

ColorSpaceRef makeNamedSpace(ColorSpace::Kind kind) {
    const NamedSpec spec = namedSpec(kind);
    auto impl = std::make_shared<ColorSpace::Impl>();
    impl->transfer = spec.transfer;
    // Function statics, so every named space shares one of these two table sets, including its
    // lazily filled tables, and concurrent first calls build them once.
    static const auto srgbTables = analyticTables(Transfer::sRGB);
    static const auto linearTables = analyticTables(Transfer::linear);
    const auto& tables = spec.transfer == Transfer::sRGB ? srgbTables : linearTables;
    impl->curves = {tables, tables, tables};

    cmsToneCurve* curve = buildCurve(spec.transfer);
    const cmsCIExyY white{d65x, d65y, 1.0};
    cmsHPROFILE profile = nullptr;
    if (kind == ColorSpace::Kind::deviceGray) {
        impl->model = ColorSpace::Impl::Model::gray;
        impl->channels = 1;
        profile = cmsCreateGrayProfile(&white, curve);
    } else {
        const auto& p = spec.primaries;
        const cmsCIExyYTRIPLE primaries{{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
        impl->toXYZ = rgbToXYZD50(p);
        impl->fromXYZ = inverse(impl->toXYZ);
    }
    // The profile holds its own copy of the curve by now, so freeing it here leaves the profile
    // intact.
    cmsFreeToneCurve(curve);
    describe(profile, spec.name);
    auto bytes = profileBytes(profile);
    impl->profile.reset(profile);
    return std::make_shared<const ColorSpace>(kind, spec.name, std::move(bytes), std::move(impl));
}

// Chains the given matrix with that of linear sRGB to reach D50 XYZ. The matrix must be
// invertible, because fromXYZ is the inverse of the product. The tables are shared with linear
// sRGB, and the space carries neither profile bytes nor an lcms2 handle.
ColorSpaceRef makeLinearSpace(std::string name, const Matrix3& toLinearSRGB) {
    const auto& linear = linearSRGB()->impl();
    auto impl = std::make_shared<ColorSpace::Impl>();
    impl->transfer = Transfer::linear;
    impl->curves = linear.curves;
    impl->toXYZ = multiply(linear.toXYZ, toLinearSRGB);
    impl->fromXYZ = inverse(impl->toXYZ);
    return std::make_shared<const ColorSpace>(ColorSpace::Kind::icc, std::move(name),
                                              std::vector<std::uint8_t>{}, std::move(impl));
}

namespace {

std::string profileName(cmsHPROFILE profile) {
    // Zeroed so that a profile without a description leaves an empty string, which selects the
    // fallback name. Descriptions longer than the buffer are cut.
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    return text[0] ? text : "Embedded profile";
}

// Fills impl from the colorant and curve tags, one matrix column per channel. On false, impl may
// be partly filled and must be discarded, as readICC does.
bool readRGBMatrix(cmsHPROFILE profile, ColorSpace::Impl& impl) {
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    bool linear = true;
    for (int c = 0; c < 3; ++c) {
        auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[c]));
        auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcs[c]));
        if (!xyz || !curve) return false;
        impl.toXYZ[0 * 3 + c] = xyz->X;
        impl.toXYZ[1 * 3 + c] = xyz->Y;
        impl.toXYZ[2 * 3 + c] = xyz->Z;
        impl.toneCurves[c] = curve;
        linear = linear && cmsIsToneCurveLinear(curve);
    }
    const Matrix3& m = impl.toXYZ;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    // A matrix with almost no volume has no usable inverse; two identical colorants, for example,
    // give a determinant of 0. The finite test also stops NaN, which would pass the size
    // comparison.
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return false;
    impl.fromXYZ = inverse(impl.toXYZ);
    // Counts as linear when all three curves are; a single curved channel puts the whole space on
    // the tables.
    impl.transfer = linear ? Transfer::linear : Transfer::table;
    for (int c = 0; c < 3; ++c) {
        // Compares pointers, not contents: channels whose tags resolve to the same curve object as
        // red share its tables and save the building time. Equal curves stored as separate objects
        // get tables of their own.
        if (c > 0 && impl.toneCurves[c] == impl.toneCurves[0])
            impl.curves[c] = impl.curves[0];
        else
            impl.curves[c] = toneCurveTables(static_cast<const cmsToneCurve*>(impl.toneCurves[c]));
    }
    return true;
}

// All three channel slots point to the one grey curve and one table set, so code that indexes by
// channel works for grey as well.
bool readGrayCurve(cmsHPROFILE profile, ColorSpace::Impl& impl) {
    auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag));
    if (!curve) return false;
    impl.toneCurves = {curve, curve, curve};
    impl.transfer = cmsIsToneCurveLinear(curve) ? Transfer::linear : Transfer::table;
    auto tables = toneCurveTables(curve);
    impl.curves = {tables, tables, tables};
    return true;
}

// The space of an embedded profile, read anew.
ColorSpaceRef readICC(std::vector<std::uint8_t> bytes) {
    std::unique_ptr<void, LcmsProfileDeleter> profile(
        cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
    if (!profile) return nullptr;
    // A borrowed handle. It stays valid while ownership moves between profile and impl below,
    // which is why the name can still be read through it near the end.
    auto* handle = static_cast<cmsHPROFILE>(profile.get());
    auto impl = std::make_shared<ColorSpace::Impl>();
    const cmsColorSpaceSignature signature = cmsGetColorSpace(handle);
    bool usable = false;
    if (signature == cmsSigRgbData && cmsIsMatrixShaper(handle)) {
        impl->model = ColorSpace::Impl::Model::rgb;
        usable = readRGBMatrix(handle, *impl);
    } else if (signature == cmsSigGrayData && cmsIsMatrixShaper(handle)) {
        impl->model = ColorSpace::Impl::Model::gray;
        impl->channels = 1;
        usable = readGrayCurve(handle, *impl);
    }
    // Reached by RGB and grey profiles without usable matrix or curve tags, and by CMYK, which has
    // no simpler model here. Data in other colour spaces stays unusable and gives nullptr.
    if (!usable && (signature == cmsSigRgbData || signature == cmsSigGrayData ||
                    signature == cmsSigCmykData)) {
        // A new Impl drops whatever a failed matrix or curve reading left behind.
        impl = std::make_shared<ColorSpace::Impl>();
        impl->model = ColorSpace::Impl::Model::lcms;
        impl->channels = signature == cmsSigRgbData ? 3 : signature == cmsSigGrayData ? 1 : 4;
        // Usable when lcms2 can build the transform the pixel loops will ask for.
        impl->profile = std::move(profile);
        // The transform is a probe, destroyed at once. It takes the profile from the Impl, hence
        // the move in before it and back out after it.
        usable = bool(LcmsTransform(*impl, LcmsTransform::Input::u16, 0));
        profile = std::move(impl->profile);
    }
    if (!usable) return nullptr;
    std::string name = profileName(handle);
    impl->profile = std::move(profile);
    return std::make_shared<const ColorSpace>(ColorSpace::Kind::icc, std::move(name),
                                              std::move(bytes), std::move(impl));
}

}  // namespace

ColorSpaceRef ColorSpace::fromICC(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    // The photos of a shoot carry the same profile, and a space's curve tables take
    // milliseconds to build: the last few profiles read stay read (spaces are immutable, so
    // holders may share one). A job opens its photos several times (header, rows, thumbnail),
    // dropping the space in between.
    constexpr std::size_t kept = 4;
    static std::mutex mutex;
    static std::vector<std::pair<std::vector<std::uint8_t>, ColorSpaceRef>> recent;
    // Must be called with the mutex held, since it reorders the list. Whole profiles are compared
    // byte for byte. With entries A, B, C and a match on C, the rotation gives C, A, B, which
    // keeps the least recently used entry last.
    const auto remembered = [&]() -> ColorSpaceRef {
        const auto found = std::find_if(recent.begin(), recent.end(),
                                        [&](const auto& entry) { return entry.first == bytes; });
        if (found == recent.end()) return nullptr;
        std::rotate(recent.begin(), found, found + 1);  // the most recent first
        return recent.front().second;
    };
    {
        const std::lock_guard lock(mutex);
        if (ColorSpaceRef space = remembered()) return space;
    }
    // Runs outside the lock so that a slow build does not hold up other threads. The bytes are
    // copied because they are still needed as the key. A profile that cannot be read is not
    // remembered, so it is tried again on the next call.
    ColorSpaceRef space = readICC(bytes);
    if (!space) return space;
    const std::lock_guard lock(mutex);
    // Another thread may have read the same profile meanwhile: the first one stays.
    if (ColorSpaceRef first = remembered()) return first;
    // Drops the entry unused for longest; holders of that space keep it alive through their own
    // references.
    if (recent.size() == kept) recent.pop_back();
    recent.emplace(recent.begin(), std::move(bytes), space);
    return space;
}

// Accepts just the profiles that reduce to a matrix and curves. Unreadable, grey and
// transform-only profiles give nullptr, so callers must check the result.
ColorSpaceRef ColorSpace::ofScreen(std::vector<std::uint8_t> bytes) {
    ColorSpaceRef space = fromICC(std::move(bytes));
    if (!space || space->impl().model != Impl::Model::rgb) return nullptr;
    return space;
}

namespace {

// Packs the sample layout into the format word of lcms2. Skipped samples are declared as extra
// channels, which are stepped over: RGB in u16 with a skip of 1 makes 4 samples of 2 bytes, or 8
// bytes a pixel.
cmsUInt32Number lcmsFormat(int channels, LcmsTransform::Input input, int skip) {
    const cmsUInt32Number space = channels == 1 ? PT_GRAY : channels == 4 ? PT_CMYK : PT_RGB;
    const cmsUInt32Number bytes = input == LcmsTransform::Input::u8    ? 1
                                  : input == LcmsTransform::Input::u16 ? 2
                                                                       : 4;
    return COLORSPACE_SH(space) | CHANNELS_SH(cmsUInt32Number(channels)) | BYTES_SH(bytes) |
           EXTRA_SH(cmsUInt32Number(skip)) | FLOAT_SH(input == LcmsTransform::Input::f32 ? 1 : 0);
}

}  // namespace

// The source needs an open profile, which a space from makeLinearSpace does not have. Relative
// colorimetric intent maps the source white to the target white. If lcms2 cannot build the
// transform, m_transform is null and the object tests false.
LcmsTransform::LcmsTransform(const ColorSpace::Impl& source, Input input, int skip) {
    const auto& target = linearSRGB()->impl();
    m_transform = cmsCreateTransform(static_cast<cmsHPROFILE>(source.profile.get()),
                                     lcmsFormat(source.channels, input, skip),
                                     static_cast<cmsHPROFILE>(target.profile.get()), TYPE_RGB_FLT,
                                     INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
}

LcmsTransform::~LcmsTransform() {
    if (m_transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

// Requires an object that tests true. The input must have the layout given to the constructor, and
// rgbOut must have room for 3 * n floats.
void LcmsTransform::run(const void* in, float* rgbOut, int n) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), in, rgbOut, cmsUInt32Number(n));
}

}  // namespace Composite
