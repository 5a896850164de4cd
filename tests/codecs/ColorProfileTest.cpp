// Colour conversion at open: pictures tagged with a profile other than sRGB
// come out as lcms2's own transform of their stored pixels; sRGB-tagged,
// untagged and damaged-profile pictures come out as stored.
#include "codecs/ColorProfile.h"
#include "codecs/JpegCodec.h"
#include "codecs/Picture.h"
#include "codecs/PngCodec.h"
#include "codecs/PngWriter.h"
#include "codecs/SafeFile.h"
#include "pixel/Parallel.h"

#include "support/Bitmaps.h"
#include "support/ByteWriters.h"
#include "support/LibjpegEncoder.h"
#include "support/WebFormatFiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quill {
namespace {

    using test::Bytes;

    // Asks lcms2 for the serialised size with a null buffer, then writes into a buffer of that
    // size. It closes the profile afterwards, so the handle passed in is used up.
    Bytes saved(cmsHPROFILE profile)
    {
        cmsUInt32Number size = 0;
        cmsSaveProfileToMem(profile, nullptr, &size);
        Bytes icc(size);
        cmsSaveProfileToMem(profile, icc.data(), &size);
        cmsCloseProfile(profile);
        return icc;
    }

    // Uses one tone curve for all three channels. The curve is freed once the profile is saved, so
    // this function takes over the caller's curve.
    Bytes rgbProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
    {
        cmsToneCurve* curves[3] = { curve, curve, curve };
        Bytes icc = saved(cmsCreateRGBProfile(&white, &primaries, curves));
        cmsFreeToneCurve(curve);
        return icc;
    }

    cmsToneCurve* srgbCurve()
    {
        // lcms2 parametric type 4, the piecewise sRGB form: a power of 2.4 above the break at
        // 0.04045, and a straight line of slope 1/12.92 below it.
        const double p[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }

    // The D65 white point as xyY, with luminance Y set to 1.
    const cmsCIExyY kD65 { 0.3127, 0.3290, 1 };

    Bytes displayP3()
    {
        // Display P3 primaries with the sRGB curve, so only the gamut differs from sRGB.
        return rgbProfile(kD65, { { 0.680, 0.320, 1 }, { 0.265, 0.690, 1 }, { 0.150, 0.060, 1 } }, srgbCurve());
    }

    Bytes adobeRgb()
    {
        // A pure power curve: 563/256 = 2.19921875.
        return rgbProfile(
            kD65, { { 0.64, 0.33, 1 }, { 0.21, 0.71, 1 }, { 0.15, 0.06, 1 } }, cmsBuildGamma(nullptr, 563.0 / 256));
    }

    // A grey-only profile with a D50 white and a 2.2 power curve.
    Bytes grayGamma22() { return saved(cmsCreateGrayProfile(cmsD50_xyY(), cmsBuildGamma(nullptr, 2.2))); }

    Bytes lcmsSrgb() { return saved(cmsCreate_sRGBProfile()); }

    // sRGB as another maker writes it: its own description and a sampled curve.
    Bytes tabulatedSrgb()
    {
        // Samples the exact curve at 1024 evenly spaced inputs. For example, i = 1023 gives 1023 *
        // 65535 / 1023 = 65535, so both ends are included.
        cmsToneCurve* exact = srgbCurve();
        std::vector<cmsUInt16Number> table(1024);
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = cmsEvalToneCurve16(exact, cmsUInt16Number(i * 65535 / (table.size() - 1)));
        cmsFreeToneCurve(exact);
        // The profile then carries a table curve rather than the parametric one, but the same
        // primaries as sRGB.
        cmsToneCurve* sampled = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
        return rgbProfile(kD65, { { 0.640, 0.330, 1 }, { 0.300, 0.600, 1 }, { 0.150, 0.060, 1 } }, sampled);
    }

    // lcms2's transform of stored pixels to sRGB, as the reader is to convert.
    Bytes lcmsToSrgb(const Bytes& icc, const std::uint8_t* in, std::size_t pixels, cmsUInt32Number inFormat,
        cmsUInt32Number outFormat, std::size_t outBytesPerPixel)
    {
        cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        cmsHPROFILE to = cmsCreate_sRGBProfile();
        // Relative colorimetric with black-point compensation. The pixel formats are the caller's,
        // so grey input can give RGB output.
        cmsHTRANSFORM t = cmsCreateTransform(
            from, inFormat, to, outFormat, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
        // The output size comes from the caller's bytes per pixel, not from the input format.
        Bytes out(pixels * outBytesPerPixel);
        cmsDoTransform(t, in, out.data(), cmsUInt32Number(pixels));
        cmsDeleteTransform(t);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        return out;
    }

    // lcms2's transform of 3-byte pixels in doubles, rounded to nearest: the
    // exact conversion.
    Bytes lcmsExactToSrgb(const Bytes& icc, const Bytes& pixels, bool redFirst)
    {
        cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        cmsHPROFILE to = cmsCreate_sRGBProfile();
        // The same layout is used in and out. Decoded bitmaps hold blue first, so they pass false.
        const cmsUInt32Number format = redFirst ? TYPE_RGB_DBL : TYPE_BGR_DBL;
        cmsHTRANSFORM t = cmsCreateTransform(
            from, format, to, format, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
        std::vector<double> in(pixels.size()), out(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i)
            in[i] = pixels[i] / 255.0;
        cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(pixels.size() / 3));
        cmsDeleteTransform(t);
        cmsCloseProfile(from);
        cmsCloseProfile(to);
        Bytes result(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i)
            result[i] = std::uint8_t(std::lround(std::clamp(out[i], 0.0, 1.0) * 255));
        return result;
    }

    // A matrix-shaper profile's conversion is the exact one but where that
    // lies within a thousandth of a half level: there one level off, in about
    // one sample in 10,000.
    void expectExactConversion(const Bytes& converted, const Bytes& exact)
    {
        ASSERT_EQ(converted.size(), exact.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < exact.size(); ++i) {
            // Any sample more than one level away fails at once.
            ASSERT_LE(std::abs(int(converted[i]) - int(exact[i])), 1) << "sample " << i;
            differing += converted[i] != exact[i];
        }
        // At most one differing sample in 5000, but at least one is allowed. A 3000-byte picture
        // may differ in 1 sample; the 421,824-byte grid in the matrix test may differ in up to 84.
        EXPECT_LE(differing * 5000, std::max<std::size_t>(exact.size(), 5000)) << differing << " of " << exact.size();
    }

    // A picture with saturated and mid colours, dark and light ones.
    TBitmap colourfulPicture(int w = 24, int h = 16)
    {
        return test::makePicture(w, h, [](int x, int y) {
            // The modulo keeps each channel in 0..255 for the default size. The three channels
            // step at different rates, so hues and levels vary across the picture.
            return test::Rgb { (x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (255 - x * 9 + y * 29) % 256 };
        });
    }

    // The ICC profile in APP2 segments right after SOI, `pieces` of them.
    Bytes jpegWithProfile(const Bytes& jpeg, const Bytes& icc, int pieces = 1)
    {
        Bytes segments;
        // A segment's 16-bit length covers 2 length bytes, the 12-byte head and 2 sequence bytes,
        // leaving at most 65519 data bytes. The piece count is raised to the ceiling of size /
        // 65519 when the caller asks for too few.
        pieces = std::max(pieces, int((icc.size() + 65518) / 65519));
        // Rounded-up share per segment; the last piece takes what remains.
        const std::size_t per = (icc.size() + std::size_t(pieces) - 1) / std::size_t(pieces);
        for (int i = 0; i < pieces; ++i) {
            const std::size_t from = std::size_t(i) * per, to = std::min(icc.size(), from + per);
            // Twelve bytes, so the terminating NUL is part of the head.
            const std::string head("ICC_PROFILE", 12);
            segments.push_back(0xFF);
            segments.push_back(0xE2);
            test::appendBe16(segments, std::uint32_t(2 + head.size() + 2 + (to - from)));
            segments.insert(segments.end(), head.begin(), head.end());
            // Sequence numbers start at 1, followed by the total count.
            segments.push_back(std::uint8_t(i + 1));
            segments.push_back(std::uint8_t(pieces));
            segments.insert(segments.end(), icc.begin() + std::ptrdiff_t(from), icc.begin() + std::ptrdiff_t(to));
        }
        // The segments go straight after the 2-byte SOI marker.
        Bytes out(jpeg.begin(), jpeg.begin() + 2);
        out.insert(out.end(), segments.begin(), segments.end());
        out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
        return out;
    }

    Bytes colourJpeg(const TBitmap& picture)
    {
        test::LibjpegSettings s;
        // Full quality without chroma subsampling, so the stored pixels stay close to the picture.
        s.quality = 100;
        s.subsample = false;
        return test::libjpegEncode(picture, s);
    }

    // An iCCP chunk right after IHDR.
    Bytes pngWithProfile(const Bytes& png, const Bytes& icc)
    {
        uLongf packedSize = compressBound(uLong(icc.size()));
        // compress shrinks packedSize to the real output length, which the resize then applies.
        Bytes packed(packedSize);
        compress(packed.data(), &packedSize, icc.data(), uLong(icc.size()));
        packed.resize(packedSize);
        Bytes chunk;
        test::appendBe32(chunk, std::uint32_t(4 + packed.size()));
        // The chunk type "iCCP" followed by the profile name "icc".
        for (char c : std::string("iCCPicc", 7))
            chunk.push_back(std::uint8_t(c));
        // The name's NUL terminator, then compression method 0.
        chunk.push_back(0);
        chunk.push_back(0);
        chunk.insert(chunk.end(), packed.begin(), packed.end());
        // The CRC covers the type and data but not the length field, so the length can still be
        // overwritten after the CRC is appended.
        test::appendBe32(chunk, std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
        // The length field counts the data only.
        test::putBe32(chunk, 0, std::uint32_t(chunk.size() - 12));
        // 33 bytes are the 8-byte PNG signature plus the IHDR chunk: 4 length, 4 type, 13 data and
        // 4 CRC.
        Bytes out(png.begin(), png.begin() + 33);
        out.insert(out.end(), chunk.begin(), chunk.end());
        out.insert(out.end(), png.begin() + 33, png.end());
        return out;
    }

    Bytes rgbPng(const TBitmap& picture)
    {
        VectorSink sink;
        writePng(picture, sink);
        return sink.bytes();
    }

    TBitmap decodedJpeg(const Bytes& file, bool convert)
    {
        TBitmap b;
        // The flag chooses whether the reader converts to sRGB; passing false gives the stored
        // pixels.
        TJPEGImage(file, convert).AssignTo(b);
        return b;
    }

    TBitmap decodedPng(const Bytes& file, bool convert)
    {
        TBitmap b;
        TPngImage::decode(file, convert)->AssignTo(b);
        return b;
    }

    // Every row's pixel bytes, without row padding; and the colour table.
    Bytes pixelBytes(const TBitmap& b)
    {
        Bytes out;
        // Bytes actually used per row: a 24-pixel row at 24 bits takes 24 * 24 / 8 = 72 bytes.
        const std::size_t used = std::size_t(b.Width()) * std::size_t(bitsPerPixel(b.PixelFormat())) / 8;
        for (int y = 0; y < b.Height(); ++y)
            out.insert(out.end(), b.ScanLineRead(y), b.ScanLineRead(y) + used);
        // Palette entries are added blue, green, red, so a change to the colour table also shows
        // in the comparison.
        for (const TRGBQuad& q : b.ColorTable())
            out.insert(out.end(), { q.blue, q.green, q.red });
        return out;
    }

    // One container format: how to wrap a picture with a profile (an empty profile still gets a
    // tag) and how to decode it.
    struct Encoded {
        const char* name;
        Bytes (*tagged)(const TBitmap&, const Bytes& icc);
        TBitmap (*decode)(const Bytes&, bool convert);
    };

    // The three-segment JPEG checks that the reader joins the APP2 pieces in order.
    const Encoded kContainers[] = {
        { "JPEG", [](const TBitmap& p, const Bytes& icc) { return jpegWithProfile(colourJpeg(p), icc); }, decodedJpeg },
        { "JPEG, profile in 3 segments",
            [](const TBitmap& p, const Bytes& icc) { return jpegWithProfile(colourJpeg(p), icc, 3); }, decodedJpeg },
        { "PNG", [](const TBitmap& p, const Bytes& icc) { return pngWithProfile(rgbPng(p), icc); }, decodedPng },
    };

} // namespace

TEST(ColorProfileTest, WideGamutPicturesBecomeTheExactConversionOfTheirStoredPixels)
{
    const TBitmap picture = colourfulPicture();
    // Both profiles have gamuts wider than sRGB, so converting must change the bytes.
    const std::pair<const char*, Bytes> profiles[] = { { "Display P3", displayP3() }, { "Adobe RGB", adobeRgb() } };
    for (const Encoded& container : kContainers)
        for (const auto& [profileName, icc] : profiles) {
            SCOPED_TRACE(std::string(container.name) + ", " + profileName);
            const Bytes file = container.tagged(picture, icc);
            // The same file decoded twice, with and without conversion.
            const TBitmap stored = container.decode(file, false);
            const TBitmap converted = container.decode(file, true);
            ASSERT_EQ(stored.PixelFormat(), pf24bit);
            ASSERT_EQ(converted.PixelFormat(), pf24bit);
            const Bytes storedBytes = pixelBytes(stored);
            // Without conversion the picture is the one its numbers say.
            EXPECT_EQ(storedBytes, pixelBytes(container.decode(container.tagged(picture, {}), true)));
            // The reference is lcms2's double-precision transform of the stored bytes, which are
            // blue first.
            expectExactConversion(pixelBytes(converted), lcmsExactToSrgb(icc, storedBytes, false));
            EXPECT_NE(pixelBytes(converted), storedBytes);
        }
}

TEST(ColorProfileTest, MatrixShaperProfilesConvertAsLcmsExactTransformDoes)
{
    // The BT.709 curve in the same type-4 form: power 1/0.45 above 0.081, slope 1/4.5 below.
    const double rec709[5] = { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 };
    std::vector<float> sampled(1024);
    for (std::size_t i = 0; i < sampled.size(); ++i)
        sampled[i] = std::pow(float(i) / float(sampled.size() - 1), 1.8f);
    const std::pair<const char*, Bytes> profiles[] = {
        { "Display P3", displayP3() },
        { "Adobe RGB", adobeRgb() },
        { "BT.2020 with the BT.709 curve",
            rgbProfile(kD65, { { 0.708, 0.292, 1 }, { 0.170, 0.797, 1 }, { 0.131, 0.046, 1 } },
                cmsBuildParametricToneCurve(nullptr, 4, rec709)) },
        { "a sampled curve",
            rgbProfile(kD65, { { 0.66, 0.32, 1 }, { 0.25, 0.70, 1 }, { 0.14, 0.05, 1 } },
                cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(sampled.size()), sampled.data())) },
    };
    // A grid through the whole cube, both ends included.
    Bytes rgb;
    // 255 = 51 * 5, so stepping by 5 reaches both 0 and 255. That gives 52 levels per channel, or
    // 140,608 pixels.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5)
                rgb.insert(rgb.end(), { std::uint8_t(r), std::uint8_t(g), std::uint8_t(b) });
    for (const auto& [name, icc] : profiles) {
        SCOPED_TRACE(name);
        // The transform is built directly from the profile, without going through a file decoder;
        // these pixels are red first.
        const auto transform = SrgbTransform::make(icc, SampleLayout::Rgb);
        ASSERT_TRUE(transform);
        Bytes converted(rgb.size());
        transform->convert(rgb.data(), converted.data(), rgb.size() / 3);
        // redFirst is true because this grid was built red, green, blue.
        expectExactConversion(converted, lcmsExactToSrgb(icc, rgb, true));
    }
}

TEST(ColorProfileTest, ProfilesWithLookupTablesConvertAsLcmsTransformDoes)
{
    // Display P3's colourants and curves, and a lookup table that lcms2
    // prefers to them: the picture is lcms2's 8-bit transform of its pixels.
    const Bytes p3 = displayP3();
    cmsHPROFILE profile = cmsOpenProfileFromMem(p3.data(), cmsUInt32Number(p3.size()));
    // An empty 3-in, 3-out pipeline; its only stage is the grid below.
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 3, 3);
    // A 9-point grid per input channel, with 3 outputs and no initial table.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 3, 3, nullptr);
    // Fills every grid node through the callback; flag 0 means a plain sampling pass.
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            // Some XYZ for each device colour: red and green mixed, blue darkened.
            out[0] = cmsUInt16Number((in[0] + in[1]) / 4);
            out[1] = cmsUInt16Number(in[1] / 2);
            out[2] = cmsUInt16Number(in[2] / 3);
            return TRUE;
        },
        nullptr, 0);
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    // Kept as a version 2 profile, whose table type holds a bare grid.
    cmsSetProfileVersion(profile, 2.1);
    // Writes the table as AToB0 alongside the matrix and curves already in the profile.
    ASSERT_TRUE(cmsWriteTag(profile, cmsSigAToB0Tag, table));
    cmsPipelineFree(table);
    const Bytes icc = saved(profile);
    ASSERT_FALSE(icc.empty());

    const TBitmap picture = colourfulPicture();
    const Bytes file = jpegWithProfile(colourJpeg(picture), icc);
    const Bytes stored = pixelBytes(decodedJpeg(file, false));
    // The expected bytes use lcms2's 8-bit path, not the double one, and are compared exactly
    // below.
    const Bytes expected = lcmsToSrgb(icc, stored.data(), stored.size() / 3, TYPE_BGR_8, TYPE_BGR_8, 3);
    EXPECT_EQ(pixelBytes(decodedJpeg(file, true)), expected);
    // Shows the table really changes colours, so the equality above is a real test.
    EXPECT_NE(expected, stored);
}

TEST(ColorProfileTest, GreyJpegWithGreyProfileHasItsLevelsConverted)
{
    Bytes samples(32 * 8);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint8_t(i * 255 / (samples.size() - 1));
    const Bytes gray = grayGamma22();
    const Bytes file = jpegWithProfile(test::libjpegEncode(32, 8, JCS_GRAYSCALE, samples), gray);
    const TBitmap stored = decodedJpeg(file, false);
    const TBitmap converted = decodedJpeg(file, true);
    // The grey JPEG stays an 8-bit indexed bitmap after conversion.
    ASSERT_EQ(converted.PixelFormat(), pf8bit);
    // The indices stay; each grey level of the table becomes lcms2's sRGB for it.
    const std::size_t indexBytes = std::size_t(stored.Width() * stored.Height());
    const Bytes storedBytes = pixelBytes(stored), convertedBytes = pixelBytes(converted);
    EXPECT_TRUE(
        std::equal(storedBytes.begin(), storedBytes.begin() + std::ptrdiff_t(indexBytes), convertedBytes.begin()));
    const auto& before = stored.ColorTable();
    const auto& after = converted.ColorTable();
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // A grey entry has equal channels, so green gives its level.
        const std::uint8_t level = before[i].green;
        // One grey byte in, three sRGB bytes out.
        const Bytes rgb = lcmsToSrgb(gray, &level, 1, TYPE_GRAY_8, TYPE_RGB_8, 3);
        EXPECT_EQ((std::vector<int> { after[i].red, after[i].green, after[i].blue }),
            (std::vector<int> { rgb[0], rgb[1], rgb[2] }))
            << "level " << int(level);
        changed += after[i] != before[i];
    }
    // Most of the 256 entries must move under a 2.2-to-sRGB conversion.
    EXPECT_GT(changed, 100);
}

TEST(ColorProfileTest, SrgbTaggedPicturesGiveTheUntaggedBytes)
{
    const TBitmap picture = colourfulPicture();
    const std::pair<const char*, Bytes> profiles[]
        = { { "lcms2's sRGB", lcmsSrgb() }, { "sRGB with a sampled curve", tabulatedSrgb() } };
    for (const auto& [profileName, icc] : profiles) {
        // The sampled-curve profile has different primaries and curve storage, yet it must still
        // be recognised as sRGB.
        EXPECT_TRUE(isSrgbProfile(icc)) << profileName;
        for (const Encoded& container : kContainers) {
            SCOPED_TRACE(std::string(container.name) + ", " + profileName);
            // A recognised sRGB profile must give exactly the bytes of the untagged file.
            EXPECT_EQ(pixelBytes(container.decode(container.tagged(picture, icc), true)),
                pixelBytes(container.decode(container.tagged(picture, {}), true)));
        }
    }
    // A wider gamut, a different curve and a grey profile are all rejected.
    EXPECT_FALSE(isSrgbProfile(displayP3()));
    EXPECT_FALSE(isSrgbProfile(adobeRgb()));
    EXPECT_FALSE(isSrgbProfile(grayGamma22()));
}

TEST(ColorProfileTest, FaultyProfilesAreNamedAndChangeNothing)
{
    const Bytes good = displayP3();
    // Each case copies the good profile and changes one thing.
    auto damaged = [&](const std::function<void(Bytes&)>& damage) {
        Bytes icc = good;
        damage(icc);
        return icc;
    };
    // 128-byte header plus the 4-byte tag count; each tag entry takes 12 bytes.
    const std::size_t firstTag = 132;
    struct Case {
        const char* name;
        Bytes icc;
    };
    // Header, count, 101 entries and 4 data bytes: 1348 bytes in all, zero-filled.
    Bytes tooManyTags(128 + 4 + 101 * 12 + 4, 0);
    test::putBe32(tooManyTags, 0, std::uint32_t(tooManyTags.size()));
    // Copies the good header apart from its size field, which was written just above.
    std::copy(good.begin() + 4, good.begin() + 128, tooManyTags.begin() + 4);
    test::putBe32(tooManyTags, 128, 101);
    for (std::size_t i = 0; i < 101; ++i) {
        // Each entry has a distinct signature, and all of them point at the same last 4 bytes.
        test::putBe32(tooManyTags, firstTag + i * 12, std::uint32_t(0x61000000 + i));
        test::putBe32(tooManyTags, firstTag + i * 12 + 4, std::uint32_t(tooManyTags.size() - 4));
        test::putBe32(tooManyTags, firstTag + i * 12 + 8, 4);
    }
    const Case cases[] = {
        { "cut short", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)) },
        { "declared size past its end", damaged([](Bytes& p) { test::putBe32(p, 0, std::uint32_t(p.size() + 1)); }) },
        { "tag count 2^31 - 1", damaged([](Bytes& p) { test::putBe32(p, 128, 0x7FFFFFFF); }) },
        { "tag offset past its end",
            damaged([&](Bytes& p) { test::putBe32(p, firstTag + 4, std::uint32_t(p.size() - 2)); }) },
        { "no acsp signature", damaged([](Bytes& p) { p[36] = 'x'; }) },
        { "more tags than lcms2 takes", tooManyTags },
        { "larger than 4 MB", damaged([](Bytes& p) {
             // One byte over the reader's limit, with the size field changed to match, so the only
             // fault is the size.
             p.resize(kMaxIccProfileBytes + 1);
             test::putBe32(p, 0, std::uint32_t(p.size()));
         }) },
    };
    // The undamaged profile must report no fault, or the cases below would prove nothing.
    EXPECT_FALSE(iccProfileFault(good));
    const TBitmap picture = colourfulPicture();
    // The reference is the picture with no profile at all.
    const Bytes untagged = pixelBytes(decodedJpeg(colourJpeg(picture), true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(iccProfileFault(c.icc));
        // Every damaged profile must be reported as a fault and must leave the pixels as if
        // untagged.
        EXPECT_EQ(pixelBytes(decodedJpeg(jpegWithProfile(colourJpeg(picture), c.icc), true)), untagged);
    }
    // Sound profiles that cannot describe the pixels: CMYK anywhere, grey on colour.
    const Bytes cmyk = damaged([](Bytes& p) { std::copy_n("CMYK", 4, p.begin() + 16); });
    // Offset 16 holds the data colour space, so the CMYK copy is otherwise the good profile.
    for (const Bytes& icc : { cmyk, grayGamma22() })
        EXPECT_EQ(pixelBytes(decodedJpeg(jpegWithProfile(colourJpeg(picture), icc), true)), untagged);
}

TEST(ColorProfileTest, NclxDescriptionsBecomeTheProfilesTheyName)
{
    // sRGB and what this reader leaves as stored give no profile.
    for (auto [primaries, transfer] : { std::pair { 1, 13 }, { 2, 2 }, { 2, 13 }, { 9, 16 }, { 9, 18 }, { 3, 13 } })
        EXPECT_TRUE(profileFromNclx(primaries, transfer).empty()) << primaries << "/" << transfer;

    // Display P3 (primaries 12, transfer 13) converts as the ICC Display P3.
    const Bytes nclx = profileFromNclx(12, 13);
    // Without a profile the comparison below would not run.
    ASSERT_FALSE(nclx.empty());
    EXPECT_FALSE(iccProfileFault(nclx));
    const TBitmap picture = colourfulPicture();
    TBitmap viaNclx = picture, viaIcc = picture;
    // Both bitmaps start as the same pixels and are converted in place.
    ASSERT_TRUE(convertBitmapToSrgb(viaNclx, nclx));
    ASSERT_TRUE(convertBitmapToSrgb(viaIcc, displayP3()));
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const test::Rgb a = test::pixelOf(viaNclx, x, y), b = test::pixelOf(viaIcc, x, y);
            // The sum of the three channel differences may be at most one level.
            EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 1) << x << "," << y;
        }

    // The other descriptions each make a sound profile that changes colours.
    for (auto [primaries, transfer] : { std::pair { 1, 1 }, { 9, 14 }, { 11, 13 }, { 5, 6 }, { 1, 8 }, { 22, 4 } }) {
        // These must give a non-empty profile that isn't recognised as sRGB.
        const Bytes icc = profileFromNclx(primaries, transfer);
        ASSERT_FALSE(icc.empty()) << primaries << "/" << transfer;
        EXPECT_FALSE(isSrgbProfile(icc)) << primaries << "/" << transfer;
    }
}

TEST(ColorProfileTest, PremultipliedPixelsKeepTheirOpacity)
{
    // Blue, green, red, opacity: clear, half-covered, opaque, and a dark one.
    TBitmap b = test::sizedBitmap(4, 1, pf32bit);
    // 4 bytes per pixel; the colour bytes never exceed the opacity byte.
    const std::uint8_t pixels[16] = { 0, 0, 0, 0, 10, 120, 60, 128, 30, 200, 90, 255, 2, 3, 1, 8 };
    std::copy(std::begin(pixels), std::end(pixels), b.ScanLine(0));
    // Marks the fourth byte as opacity, so the conversion must treat the pixels as premultiplied.
    b.SetAlphaFormat(afDefined);
    ASSERT_TRUE(convertBitmapToSrgb(b, displayP3()));
    const std::uint8_t* out = b.ScanLineRead(0);
    for (int x = 0; x < 4; ++x) {
        // Opacity is never changed by the conversion.
        EXPECT_EQ(out[4 * x + 3], pixels[4 * x + 3]) << x;
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(out[4 * x + c], out[4 * x + 3]) << x;
    }
    // The fully clear pixel stays all zero.
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(4, 0));
    // The opaque pixel converts exactly as it does without opacity.
    TBitmap opaque = test::sizedBitmap(1, 1, pf24bit);
    // Only the colour bytes of the opaque pixel, 30, 200, 90.
    std::copy(pixels + 8, pixels + 11, opaque.ScanLine(0));
    ASSERT_TRUE(convertBitmapToSrgb(opaque, displayP3()));
    EXPECT_EQ(
        std::vector<int>(out + 8, out + 11), std::vector<int>(opaque.ScanLineRead(0), opaque.ScanLineRead(0) + 3));
}

TEST(ColorProfileTest, RowBandsOnSeveralThreadsGiveTheSameBytes)
{
    // Large enough that four threads get several bands of rows each.
    const TBitmap picture = colourfulPicture(700, 900);
    TBitmap one = picture, many = picture;
    // The thread cap is a shared setting and affects every conversion that follows.
    setThreadCapForTesting(1);
    ASSERT_TRUE(convertBitmapToSrgb(one, adobeRgb()));
    setThreadCapForTesting(4);
    ASSERT_TRUE(convertBitmapToSrgb(many, adobeRgb()));
    // Sets the cap to 0 before comparing, so neither 1 nor 4 stays in place.
    setThreadCapForTesting(0);
    // Splitting the rows into bands must not change a single byte.
    EXPECT_EQ(pixelBytes(one), pixelBytes(many));
}

namespace {

    // A web format's file opened through the registry, converted or as stored,
    // as its 3-byte blue, green, red pixels.
    Bytes openedColours(const char* extension, const Bytes& file, bool convert)
    {
        LoadOptions options;
        options.convertToSrgb = convert;
        TBitmap b;
        // The format is chosen by the file name's extension.
        findFormat(std::string("picture.") + extension)->load(file, options)->AssignTo(b);
        // Bytes per pixel: 3 or 4. Anything smaller fails the check that follows.
        const std::size_t step = std::size_t(bitsPerPixel(b.PixelFormat())) / 8;
        EXPECT_GE(step, 3u);
        Bytes out;
        for (int y = 0; y < b.Height(); ++y)
            for (std::size_t x = 0; x < std::size_t(b.Width()); ++x)
                out.insert(out.end(), b.ScanLineRead(y) + step * x, b.ScanLineRead(y) + step * x + 3);
        return out;
    }

} // namespace

TEST(ColorProfileTest, WebFormatsConvertFromTheirProfile)
{
    const test::Rgba pattern = test::testPattern(24, 16, false);
    const Bytes p3 = displayP3();
    struct Case {
        const char* name;
        const char* extension;
        Bytes file;
        Bytes profile; // what the colours are converted from
    };
    test::HeifOptions iccHeif;
    iccHeif.icc = p3;
    // WebP keeps its profile in an ICCP chunk, HEIC in a colr box; both hold the same Display P3.
    const Case cases[] = {
        { "WebP with an ICCP chunk", "webp",
            test::webpWithChunks(test::webpEncode(pattern, true, false), { { "ICCP", p3 } }), p3 },
        { "HEIC with a colr profile", "heic", test::heifEncode(pattern, iccHeif), p3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.profile.empty());
        const Bytes stored = openedColours(c.extension, c.file, false);
        // The reference is computed from the bytes the same reader produces without conversion.
        const Bytes expected = lcmsExactToSrgb(c.profile, stored, false);
        expectExactConversion(openedColours(c.extension, c.file, true), expected);
        EXPECT_NE(expected, stored);
    }
}

} // namespace quill
