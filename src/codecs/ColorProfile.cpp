/*
 * Converts pixels described by an embedded ICC profile into sRGB. iccProfileFault checks the raw
 * bytes (size cap, header, tag table) before lcms2 opens them. SrgbTransform::make then picks one
 * of three paths: a direct curve-and-matrix conversion for simple RGB profiles, an lcms2 transform
 * for other RGB profiles, or a 256-entry lookup for grey profiles. It returns nothing when the
 * profile is already sRGB, is unusable, or would change nothing. The chosen state sits behind a
 * shared_ptr to const, so copies of a transform share it. convert, convertRows and
 * convertBitmapToSrgb apply it, and profileFromNclx builds a profile from H.273 code points.
 */
#include "ColorProfile.h"

#include "ByteView.h"
#include "MatrixShaper.h"

#include "pixel/Parallel.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace quill {

namespace {
    // An ICC header is 128 bytes, followed by the tag count and 12 bytes a tag.
    constexpr std::size_t kIccHeaderBytes = 128;
    // Each entry is a signature, an offset and a size, four bytes each; offset and size are read
    // at +4 and +8.
    constexpr std::size_t kIccTagEntryBytes = 12;

    // Owning handles; lcms2 frees with its own calls.
    struct ProfileCloser {
        // lcms2 handles are void pointers, hence unique_ptr<void>. An empty unique_ptr never calls
        // its deleter, so a failed open is not closed.
        void operator()(void* profile) const { cmsCloseProfile(profile); }
    };
    using Profile = std::unique_ptr<void, ProfileCloser>;
    struct TransformDeleter {
        void operator()(void* transform) const { cmsDeleteTransform(transform); }
    };
    using Transform = std::unique_ptr<void, TransformDeleter>;

    // Every caller has already applied the kMaxIccProfileBytes cap through iccProfileFault, so the
    // cast of the size to 32 bits keeps its value.
    Profile openProfile(std::span<const std::uint8_t> icc)
    {
        return Profile(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    }

    // The header and tag table hold together: every tag lies inside the profile.
    std::optional<std::string> tableFault(std::span<const std::uint8_t> icc)
    {
        const ByteView v(icc.data(), icc.size());
        // The check needs the full header plus the 4-byte tag count that follows it.
        if (!v.has(0, kIccHeaderBytes + 4))
            return "it is shorter than an ICC header";
        // The big-endian size at offset 0 must equal the span exactly, so a profile with trailing
        // bytes fails as well.
        if (v.be32(0) != icc.size())
            return "its declared size is not its length";
        if (std::memcmp(icc.data() + 36, "acsp", 4) != 0)
            return "it lacks the ICC signature";
        // The arithmetic is in 64 bits: a count of 0xFFFFFFFF gives a table end near 51.5 billion
        // bytes without wrapping, and the size test rejects it.
        const std::uint64_t count = v.be32(kIccHeaderBytes);
        const std::uint64_t tableEnd = kIccHeaderBytes + 4 + count * kIccTagEntryBytes;
        if (tableEnd > icc.size())
            return "its tag table does not fit in it";
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t entry = std::size_t(kIccHeaderBytes + 4 + i * kIccTagEntryBytes);
            const std::uint64_t offset = v.be32(entry + 4), bytes = v.be32(entry + 8);
            // A tag starting before tableEnd overlaps the header or the table. For a 1000-byte
            // profile, a tag at 900 of 200 bytes ends at 1100 and is rejected.
            if (offset < tableEnd || offset + bytes > icc.size())
                return "a tag lies outside it";
        }
        return std::nullopt;
    }

    // Returns null when the profile lacks the tag; sameColorant, sameCurve and matrixShaperFor all
    // treat null as no match.
    const cmsCIEXYZ* xyzTag(cmsHPROFILE profile, cmsTagSignature tag)
    {
        return cmsIsTag(profile, tag) ? static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag)) : nullptr;
    }

    const cmsToneCurve* curveTag(cmsHPROFILE profile, cmsTagSignature tag)
    {
        return cmsIsTag(profile, tag) ? static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag)) : nullptr;
    }

    // lcms2's own sRGB, the reference for recognising one and the target of
    // every conversion. Read-only once made.
    cmsHPROFILE srgbProfile()
    {
        // A function-local static, so it is created once on first use, with thread-safe
        // initialisation, and closed at program exit.
        static const Profile profile(cmsCreate_sRGBProfile());
        return profile.get();
    }

    // Each of X, Y and Z may differ from sRGB's by 0.002. Curves may differ by 1/512, about half
    // of one 8-bit step, at each of 256 sample points.
    constexpr double kColorantTolerance = 0.002;
    constexpr double kCurveTolerance = 1.0 / 512;
    constexpr int kCurveLevels = 256;

    bool sameColorant(const cmsCIEXYZ* a, const cmsCIEXYZ* b)
    {
        return a && b && std::fabs(a->X - b->X) <= kColorantTolerance && std::fabs(a->Y - b->Y) <= kColorantTolerance
            && std::fabs(a->Z - b->Z) <= kColorantTolerance;
    }

    bool sameCurve(const cmsToneCurve* a, const cmsToneCurve* b)
    {
        if (!a || !b)
            return false;
        for (int i = 0; i < kCurveLevels; ++i) {
            // The sample points are 0, 1/255, ..., 1.
            const float x = float(i) / float(kCurveLevels - 1);
            if (double(std::fabs(cmsEvalToneCurveFloat(a, x) - cmsEvalToneCurveFloat(b, x))) > kCurveTolerance)
                return false;
        }
        return true;
    }

    // Only the three colourant and tone-curve pairs are compared, so a profile that matches them
    // counts as sRGB whatever its other tags hold.
    bool isSrgb(cmsHPROFILE profile)
    {
        if (cmsGetColorSpace(profile) != cmsSigRgbData)
            return false;
        cmsHPROFILE srgb = srgbProfile();
        const std::array<std::pair<cmsTagSignature, cmsTagSignature>, 3> channels { {
            { cmsSigRedColorantTag, cmsSigRedTRCTag },
            { cmsSigGreenColorantTag, cmsSigGreenTRCTag },
            { cmsSigBlueColorantTag, cmsSigBlueTRCTag },
        } };
        for (const auto& [colorant, curve] : channels)
            if (!sameColorant(xyzTag(profile, colorant), xyzTag(srgb, colorant))
                || !sameCurve(curveTag(profile, curve), curveTag(srgb, curve)))
                return false;
        return true;
    }

    // The same format is used for input and output, so lcms2 writes the samples back in their own
    // order and alpha position.
    cmsUInt32Number lcmsFormat(SampleLayout layout)
    {
        switch (layout) {
        case SampleLayout::Bgr:
            return TYPE_BGR_8;
        case SampleLayout::Bgra:
            return TYPE_BGRA_8;
        case SampleLayout::BgraPremultiplied:
            return TYPE_BGRA_8_PREMUL;
        case SampleLayout::Rgb:
            return TYPE_RGB_8;
        case SampleLayout::Rgba:
            return TYPE_RGBA_8;
        case SampleLayout::RgbaPremultiplied:
            return TYPE_RGBA_8_PREMUL;
        }
        // Reached only for a value outside the enumeration.
        return TYPE_BGR_8;
    }

    int bytesPerPixel(SampleLayout layout)
    {
        return layout == SampleLayout::Bgr || layout == SampleLayout::Rgb ? 3 : 4;
    }

    bool redFirst(SampleLayout layout)
    {
        return layout == SampleLayout::Rgb || layout == SampleLayout::Rgba || layout == SampleLayout::RgbaPremultiplied;
    }

    bool premultipliedLayout(SampleLayout layout)
    {
        return layout == SampleLayout::BgraPremultiplied || layout == SampleLayout::RgbaPremultiplied;
    }

    // `m` inverted by its adjugate; false when it is (nearly) singular.
    bool inverted(const double (&m)[3][3], double (&out)[3][3])
    {
        // out ends up as the adjugate, the transposed cofactor matrix, so out[r][c] is the
        // cofactor of m[c][r].
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // Cofactor of m[c][r], from the rows and columns after each.
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                out[r][c] = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
            }
        // Expands the determinant along m's first row using its cofactors, held in out's first
        // column. For the identity, out is the identity and det is 1.
        const double det = m[0][0] * out[0][0] + m[0][1] * out[1][0] + m[0][2] * out[2][0];
        // Non-finite colourants also fail here, because they make det non-finite.
        if (!std::isfinite(det) || std::fabs(det) < 1e-9)
            return false;
        for (auto& row : out)
            for (double& v : row)
                v /= det;
        return true;
    }

    // The direct conversion of a profile of three tone curves and three
    // colourants, when lcms2 would use exactly those (no lookup tables for any
    // intent) and both black points are at zero (black-point compensation
    // then changes nothing); nothing otherwise.
    std::unique_ptr<MatrixShaper> matrixShaperFor(cmsHPROFILE profile)
    {
        // Rejects profiles that do not have colourant and tone-curve tags for red, green and blue.
        if (!cmsIsMatrixShaper(profile))
            return nullptr;
        // If any AToB or DToB table is present, lcms2 could use it for some intent, and the direct
        // conversion would then differ from lcms2's.
        for (cmsTagSignature table :
            { cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag })
            if (cmsIsTag(profile, table))
                return nullptr;
        constexpr cmsTagSignature kColorants[3]
            = { cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag };
        constexpr cmsTagSignature kCurves[3] = { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag };
        auto shaper = std::make_unique<MatrixShaper>();
        double from[3][3], to[3][3];
        for (int k = 0; k < 3; ++k) {
            const cmsCIEXYZ* colorant = xyzTag(profile, kColorants[k]);
            const cmsCIEXYZ* srgbColorant = xyzTag(srgbProfile(), kColorants[k]);
            const cmsToneCurve* curve = curveTag(profile, kCurves[k]);
            // A curve that does not map 0 to exactly 0 has its black point above zero. Black-point
            // compensation would then alter the result, so these profiles go to lcms2.
            if (!colorant || !srgbColorant || !curve || cmsEvalToneCurveFloat(curve, 0) != 0)
                return nullptr;
            // Colourants become matrix columns: from maps the profile's linear RGB to XYZ, and to
            // maps sRGB's linear RGB to XYZ.
            const double column[3] = { colorant->X, colorant->Y, colorant->Z };
            const double srgbColumn[3] = { srgbColorant->X, srgbColorant->Y, srgbColorant->Z };
            for (int row = 0; row < 3; ++row) {
                from[row][k] = column[row];
                to[row][k] = srgbColumn[row];
            }
            for (int level = 0; level < 256; ++level) {
                const float v = cmsEvalToneCurveFloat(curve, float(level) / 255.0f);
                if (!std::isfinite(v))
                    return nullptr;
                // The curve is sampled at the 256 input levels and clamped to [0, 1].
                shaper->curves[k][level] = std::clamp(v, 0.0f, 1.0f);
            }
        }
        // sRGB's linear light from the profile's: sRGB's colourants inverted
        // times the profile's.
        double inverse[3][3];
        if (!inverted(to, inverse))
            return nullptr;
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < 3; ++k) {
                double sum = 0;
                for (int i = 0; i < 3; ++i)
                    sum += inverse[row][i] * from[i][k];
                // The profile is rejected when any element of the combined matrix is non-finite or
                // larger than 64 in magnitude.
                if (!std::isfinite(sum) || std::fabs(sum) > 64)
                    return nullptr;
                shaper->matrix[row][k] = float(sum);
            }
        shaper->fillCurveBytes();
        return shaper;
    }

    // Premultiplied colour to plain and back, rounded to nearest: a clear
    // pixel's colour is 0, and plain colour never comes out above 255.
    std::uint8_t unpremultiplied(std::uint8_t value, std::uint8_t alpha)
    {
        // Value 64 at alpha 128 gives (16320 + 64) / 128 = 128. A value above its alpha, such as
        // 200 at 100, would give 510 and is held to 255.
        return alpha == 0 ? 0 : std::uint8_t(std::min(255, (value * 255 + alpha / 2) / alpha));
    }

    std::uint8_t premultipliedBy(std::uint8_t value, std::uint8_t alpha)
    {
        // 128 at alpha 128 gives (16384 + 127) / 255 = 64, so the example above comes back to 64.
        return std::uint8_t((value * alpha + 127) / 255);
    }

    // One band of rows a thread converts costs at least this many pixels.
    constexpr double kPixelsPerBand = double(1 << 18);
}

static_assert(sizeof(TRGBQuad) == 4, "colour tables are converted as BGRA pixels");

// make fills exactly one of shaper, transform and grayTable, and convert tests them in that order.
struct SrgbTransform::State {
    SampleLayout layout = SampleLayout::Bgr;
    // RGB profiles of three curves and colourants: the direct conversion.
    std::unique_ptr<MatrixShaper> shaper;
    // Other RGB profiles: lcms2's transform for the layout.
    Transform transform;
    // Grey profiles: sRGB red, green, blue for each of the 256 grey levels,
    // from lcms2's transform of those levels.
    std::vector<std::array<std::uint8_t, 3>> grayTable;
};

SrgbTransform::SrgbTransform(std::shared_ptr<const State> state)
    : state_(std::move(state))
{
}

// Returns a reason in words, or nothing when the profile is usable. The cheap checks run first,
// and lcms2 is handed the bytes only after the tag table has been checked.
std::optional<std::string> iccProfileFault(std::span<const std::uint8_t> icc)
{
    if (icc.size() > kMaxIccProfileBytes)
        return "it is larger than 4 MB";
    if (auto fault = tableFault(icc))
        return fault;
    if (!openProfile(icc))
        return "lcms2 cannot read it";
    return std::nullopt;
}

// Returns the header's 4-byte colour space field at offset 16 as stored, for example "RGB " with
// its trailing space. It gives an empty string for fewer than 20 bytes and validates nothing.
std::string iccColorSpace(std::span<const std::uint8_t> icc)
{
    if (icc.size() < 20)
        return {};
    return std::string(reinterpret_cast<const char*>(icc.data()) + 16, 4);
}

// A damaged or unreadable profile counts as not sRGB.
bool isSrgbProfile(std::span<const std::uint8_t> icc)
{
    if (iccProfileFault(icc))
        return false;
    Profile profile = openProfile(icc);
    return profile && isSrgb(profile.get());
}

// Returns the bytes of an ICC profile for the code points. The result is empty when they already
// mean sRGB, when either code point is unsupported, or when lcms2 fails.
std::vector<std::uint8_t> profileFromNclx(int primaries, int transfer)
{
    // Primaries 2 (unspecified) and transfer 2 are taken as sRGB here, so 2 with 2 also returns
    // empty.
    const bool srgbPrimaries = primaries == 1 || primaries == 2;
    const bool srgbTransfer = transfer == 13 || transfer == 2;
    if (srgbPrimaries && srgbTransfer)
        return {};

    // Chromaticities of red, green, blue and white (x, y), by H.273 code point.
    const cmsCIExyY d65 { 0.3127, 0.3290, 1 }, illuminantC { 0.310, 0.316, 1 }, dci { 0.314, 0.351, 1 };
    struct Primaries {
        cmsCIExyY white;
        cmsCIExyYTRIPLE rgb;
    };
    std::optional<Primaries> chosen;
    // Every chromaticity is given luminance 1; only x and y are set per code point.
    auto set = [&](const cmsCIExyY& white, double rx, double ry, double gx, double gy, double bx, double by) {
        chosen = Primaries { white, { { rx, ry, 1 }, { gx, gy, 1 }, { bx, by, 1 } } };
    };
    switch (primaries) {
    case 1: // BT.709, sRGB
    case 2: // unspecified: taken as sRGB
        set(d65, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060);
        break;
    case 4: // BT.470 System M
        set(illuminantC, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08);
        break;
    case 5: // BT.470 System B, G; BT.601 625 lines
        set(d65, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06);
        break;
    case 6: // BT.601 525 lines, SMPTE 170M
    case 7: // SMPTE 240M
        set(d65, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070);
        break;
    case 8: // generic film
        set(illuminantC, 0.681, 0.319, 0.243, 0.692, 0.145, 0.049);
        break;
    case 9: // BT.2020, BT.2100
        set(d65, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046);
        break;
    case 11: // SMPTE RP 431-2, DCI-P3
        set(dci, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060);
        break;
    case 12: // SMPTE EG 432-1, Display P3
        set(d65, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060);
        break;
    case 22: // EBU Tech. 3213-E
        set(d65, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077);
        break;
    default:
        return {};
    }

    // The decoding curve (samples to linear light), as lcms2 parametric curves:
    // type 1 is Y = X^g; type 4 is Y = (aX + b)^g for X >= d, else cX.
    int curveType = 0;
    std::vector<double> params;
    switch (transfer) {
    case 1: // BT.709
    case 6: // BT.601
    case 14: // BT.2020 10 bit
    case 15: // BT.2020 12 bit
        curveType = 4;
        // Parameters g, a, b, c, d for type 4. A sample of 0.5 gives (0.5/1.099 + 0.0901)^2.222,
        // about 0.26. A sample of 0.05 lies below d and gives 0.05/4.5, about 0.011.
        params = { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 };
        break;
    case 2:
    case 13: // sRGB
        curveType = 4;
        // A sample of 0.5 gives ((0.5 + 0.055)/1.055)^2.4, about 0.214.
        params = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
        break;
    case 4: // gamma 2.2
        curveType = 1;
        params = { 2.2 };
        break;
    case 5: // gamma 2.8
        curveType = 1;
        params = { 2.8 };
        break;
    case 7: // SMPTE 240M
        curveType = 4;
        params = { 1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913 };
        break;
    case 8: // linear
        curveType = 1;
        params = { 1.0 };
        break;
    default: // PQ, HLG, logarithmic, unknown
        return {};
    }

    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, curveType, params.data());
    if (!curve)
        return {};
    // All three channels share one decoding curve.
    cmsToneCurve* curves[3] = { curve, curve, curve };
    Profile profile(cmsCreateRGBProfile(&chosen->white, &chosen->rgb, curves));
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    // The profile is saved in two passes: a null buffer asks for the size, and the second call
    // fills the buffer and reports the bytes actually written.
    cmsUInt32Number bytes = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &bytes) || bytes == 0)
        return {};
    std::vector<std::uint8_t> icc(bytes);
    if (!cmsSaveProfileToMem(profile.get(), icc.data(), &bytes))
        return {};
    icc.resize(bytes);
    return icc;
}

std::optional<SrgbTransform> SrgbTransform::make(
    std::span<const std::uint8_t> icc, SampleLayout layout, bool grayPixels)
{
    // A result of nothing means leave the pixels as they are. It is also returned for sRGB
    // profiles, for grey profiles that change nothing, and for any other colour space.
    if (icc.empty() || iccProfileFault(icc))
        return std::nullopt;
    Profile profile = openProfile(icc);
    if (!profile)
        return std::nullopt;
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
    const cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION;
    auto state = std::make_shared<State>();
    state->layout = layout;
    if (space == cmsSigRgbData) {
        if (isSrgb(profile.get()))
            return std::nullopt;
        state->shaper = matrixShaperFor(profile.get());
        if (state->shaper)
            return SrgbTransform(std::move(state));
        const cmsUInt32Number format = lcmsFormat(layout);
        // The same format is used on both sides. Four-byte layouts get cmsFLAGS_COPY_ALPHA so that
        // alpha reaches the output unchanged.
        state->transform = Transform(cmsCreateTransform(profile.get(), format, srgbProfile(), format,
            INTENT_RELATIVE_COLORIMETRIC, flags | (bytesPerPixel(layout) == 4 ? cmsFLAGS_COPY_ALPHA : 0)));
        if (!state->transform)
            return std::nullopt;
    } else if (space == cmsSigGrayData && grayPixels) {
        Transform levels(cmsCreateTransform(
            profile.get(), TYPE_GRAY_8, srgbProfile(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, flags));
        if (!levels)
            return std::nullopt;
        std::array<std::uint8_t, 256> grey;
        for (int i = 0; i < 256; ++i)
            grey[std::size_t(i)] = std::uint8_t(i);
        state->grayTable.resize(256);
        // The 256 grey levels go through lcms2 once, and every later pixel is a lookup in this
        // table.
        cmsDoTransform(levels.get(), grey.data(), state->grayTable.data(), 256);
        bool identity = true;
        for (int i = 0; i < 256; ++i)
            for (std::uint8_t c : state->grayTable[std::size_t(i)])
                identity = identity && c == i;
        // When every level i comes out as (i, i, i), the profile changes nothing.
        if (identity)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return SrgbTransform(std::move(state));
}

void SrgbTransform::convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const
{
    const State& s = *state_;
    const int step = bytesPerPixel(s.layout);
    const bool premultiplied = premultipliedLayout(s.layout);
    if (s.shaper && !premultiplied) {
        convertMatrixShaper(*s.shaper, { step, redFirst(s.layout) }, in, out, pixels);
        return;
    }
    if (s.shaper) {
        // Premultiplied colour is divided out, converted as opaque colour is,
        // and multiplied again, a chunk at a time.
        constexpr std::size_t kChunk = 256;
        // A 1 KiB stack buffer holds 256 pixels; premultiplied layouts always have four bytes per
        // pixel.
        std::uint8_t plain[4 * kChunk];
        for (std::size_t done = 0; done < pixels;) {
            const std::size_t n = std::min(kChunk, pixels - done);
            const std::uint8_t* from = in + 4 * done;
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c)
                    plain[4 * i + std::size_t(c)]
                        = c == 3 ? from[4 * i + 3] : unpremultiplied(from[4 * i + std::size_t(c)], from[4 * i + 3]);
            convertMatrixShaper(*s.shaper, { 4, redFirst(s.layout) }, plain, plain, n);
            std::uint8_t* to = out + 4 * done;
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c)
                    to[4 * i + std::size_t(c)]
                        = c == 3 ? plain[4 * i + 3] : premultipliedBy(plain[4 * i + std::size_t(c)], plain[4 * i + 3]);
            done += n;
        }
        return;
    }
    if (s.transform) {
        // lcms2 counts pixels in 32 bits.
        constexpr std::size_t kChunk = std::size_t(1) << 30;
        for (std::size_t done = 0; done < pixels;) {
            const std::size_t n = std::min(kChunk, pixels - done);
            cmsDoTransform(
                s.transform.get(), in + done * std::size_t(step), out + done * std::size_t(step), cmsUInt32Number(n));
            done += n;
        }
        return;
    }
    // Grey levels through their table: the first colour byte is the level.
    const bool rgbOrder = redFirst(s.layout);
    for (std::size_t i = 0; i < pixels; ++i, in += step, out += step) {
        // Three-byte layouts are treated as opaque.
        const std::uint8_t alpha = step == 4 ? in[3] : 255;
        // The red byte is the level in both orders: in[0] for RGB and in[2] for BGR.
        std::uint8_t level = rgbOrder ? in[0] : in[2];
        // Premultiplied grey is divided out before the lookup and multiplied back by the same
        // alpha after it.
        if (premultiplied)
            level = unpremultiplied(level, alpha);
        const auto& rgb = s.grayTable[std::size_t(level)];
        for (int c = 0; c < 3; ++c)
            out[rgbOrder ? c : 2 - c]
                = premultiplied ? premultipliedBy(rgb[std::size_t(c)], alpha) : rgb[std::size_t(c)];
        if (step == 4)
            out[3] = alpha;
    }
}

// Converts each row in place. Bands of rows run in parallel and write to separate rows, reading
// only the shared const state.
void SrgbTransform::convertRows(std::uint8_t* firstRow, std::size_t strideBytes, int width, int height) const
{
    if (width <= 0 || height <= 0)
        return;
    const int parts = partsForCost(double(width) * height, kPixelsPerBand, height);
    parallelRows(height, parts, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            std::uint8_t* row = firstRow + std::size_t(y) * strideBytes;
            convert(row, row, std::size_t(width));
        }
    });
}

// Returns true only when pixels or palette entries were converted. A false return means the bitmap
// is untouched.
bool convertBitmapToSrgb(TBitmap& bitmap, std::span<const std::uint8_t> icc, bool grayPixels)
{
    if (icc.empty() || bitmap.Width() <= 0 || bitmap.Height() <= 0)
        return false;
    const TPixelFormat format = bitmap.PixelFormat();
    // Indexed pictures convert only their colour table, treated as BGRA; each entry's fourth byte
    // passes through as alpha.
    if (format == pf1bit || format == pf4bit || format == pf8bit) {
        auto transform = SrgbTransform::make(icc, SampleLayout::Bgra, grayPixels);
        if (!transform)
            return false;
        std::vector<TRGBQuad> table = bitmap.ColorTable();
        transform->convert(reinterpret_cast<const std::uint8_t*>(table.data()),
            reinterpret_cast<std::uint8_t*>(table.data()), table.size());
        bitmap.SetColorTable(std::move(table));
        return true;
    }
    SampleLayout layout;
    // pf24bit is read as BGR. pf32bit with a used alpha is read as premultiplied BGRA, and other
    // pf32bit or pfDevice as plain BGRA. Any other format, such as pf15bit or pf16bit, returns
    // false unchanged.
    if (format == pf24bit)
        layout = SampleLayout::Bgr;
    else if (format == pf32bit && bitmap.AlphaFormat() != afIgnored)
        layout = SampleLayout::BgraPremultiplied;
    else if (format == pf32bit || format == pfDevice)
        layout = SampleLayout::Bgra;
    else
        return false;
    auto transform = SrgbTransform::make(icc, layout, grayPixels);
    if (!transform)
        return false;
    // Rows are reached from row 0 in steps of RowBytes.
    std::uint8_t* base = bitmap.ScanLine(0);
    transform->convertRows(base, bitmap.RowBytes(), bitmap.Width(), bitmap.Height());
    return true;
}

} // namespace quill
