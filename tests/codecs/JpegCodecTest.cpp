// TJPEGImage: header at open, lazy decode, formats, colours, messages, limits,
// and a sweep over the shared JPEG corpus against libjpeg called directly.
#include "codecs/JpegCodec.h"
#include "codecs/DecodeLimits.h"
#include "codecs/JpegError.h"
#include "codecs/Picture.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "support/ByteWriters.h"
#include "support/Fixtures.h"
#include "support/LibjpegEncoder.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quill;
namespace fs = std::filesystem;

namespace {

using test::Bytes;

// Quality 100 and 4:4:4 unless a test says otherwise.
struct EncodeOptions : test::LibjpegSettings {
    EncodeOptions()
    {
        quality = 100;
        subsample = false;
    }
};

// Interleaved samples (1, 3 or 4 per pixel as inColor says) through libjpeg.
Bytes encode(int width, int height, J_COLOR_SPACE inColor, const Bytes& samples, EncodeOptions options = {})
{
    return test::libjpegEncode(width, height, inColor, samples, options);
}

// A colour picture: each pixel's red, green, blue from a function of (x, y).
Bytes encodeRgb(int width, int height, const std::function<TColor(int, int)>& color, EncodeOptions options = {})
{
    Bytes samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            TColor c = color(x, y);
            samples.insert(
                samples.end(), { std::uint8_t(redOf(c)), std::uint8_t(greenOf(c)), std::uint8_t(blueOf(c)) });
        }
    return encode(width, height, JCS_RGB, samples, options);
}

Bytes smoothColorJpeg(int width, int height, EncodeOptions options = {})
{
    return encodeRgb(
        width, height, [](int x, int y) { return rgb(x * 4 % 256, y * 4 % 256, (x + y) * 2 % 256); }, options);
}

// Offsets of every marker 0xFF <code> in a JPEG stream (scan data never holds
// one: a 0xFF there is followed by 0 or a restart marker).
std::vector<std::size_t> markerOffsets(const Bytes& jpeg, std::uint8_t code)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            found.push_back(i);
    return found;
}

std::size_t findMarker(const Bytes& jpeg, std::uint8_t code, std::size_t n = 0)
{
    auto found = markerOffsets(jpeg, code);
    if (n < found.size())
        return found[n];
    ADD_FAILURE() << "marker " << int(code) << " #" << n << " not found";
    return 0;
}

// Rewrites the width and height in the frame header (SOF0 or SOF2).
Bytes withSize(Bytes jpeg, int width, int height)
{
    std::size_t sof = markerOffsets(jpeg, 0xC0).empty() ? findMarker(jpeg, 0xC2) : findMarker(jpeg, 0xC0);
    test::putBe16(jpeg, sof + 5, std::uint32_t(height));
    test::putBe16(jpeg, sof + 7, std::uint32_t(width));
    return jpeg;
}

// The file with its last scan repeated `repeats` more times before the end marker.
Bytes repeatLastScan(const Bytes& jpeg, int repeats)
{
    const std::size_t eoi = jpeg.size() - 2;
    const std::size_t lastScan = markerOffsets(jpeg, 0xDA).back();
    Bytes b(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(eoi));
    for (int i = 0; i < repeats; ++i)
        b.insert(b.end(), jpeg.begin() + std::ptrdiff_t(lastScan), jpeg.begin() + std::ptrdiff_t(eoi));
    b.insert(b.end(), { 0xFF, 0xD9 });
    return b;
}

std::string jpegError(int code) { return "JPEG error #" + std::to_string(code); }

// The message of what f throws, or "" when it throws nothing.
template <typename F> std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

int channelDistance(TColor a, TColor b)
{
    return std::max(
        { std::abs(redOf(a) - redOf(b)), std::abs(greenOf(a) - greenOf(b)), std::abs(blueOf(a) - blueOf(b)) });
}

} // namespace

// ---------------------------------------------------------------------------
// Opening and conversion

TEST(JpegCodecTest, ColorPictureGivesPf24bitWithItsColorsAndAnOpaqueView)
{
    // Two flat halves, 4:2:0 as most cameras write, so chroma upsampling is involved.
    const TColor left = rgb(200, 30, 40), right = rgb(20, 60, 220);
    EncodeOptions options;
    options.quality = 95;
    options.subsample = true;
    auto picture = loadJpegFile(encodeRgb(
        32, 16, [&](int x, int) { return x < 16 ? left : right; }, options));
    EXPECT_STREQ(picture->ClassName(), "TJPEGImage");
    EXPECT_EQ(picture->Width(), 32);
    EXPECT_EQ(picture->Height(), 16);

    TBitmap bitmap;
    bitmap.Assign(picture.get());
    ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
    ASSERT_EQ(bitmap.Width(), 32);
    ASSERT_EQ(bitmap.Height(), 16);
    for (int y = 0; y < 16; ++y)
        for (int x : { 0, 5, 10, 21, 26, 31 }) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_LE(channelDistance(bitmap.Pixel(x, y), x < 16 ? left : right), 6);
        }

    ViewRaster view = picture->ViewPixels();
    ASSERT_EQ(view.width, 32);
    ASSERT_EQ(view.height, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint32_t p = view.pixels[std::size_t(y * 32 + x)];
            TColor c = bitmap.Pixel(x, y);
            ASSERT_EQ(p,
                0xFF000000u | std::uint32_t(redOf(c)) << 16 | std::uint32_t(greenOf(c)) << 8 | std::uint32_t(blueOf(c)))
                << x << "," << y;
        }
}

TEST(JpegCodecTest, GrayPictureGivesPf8bitWithAtMost236EvenGrayLevels)
{
    // Left: a ramp over every grey; right: flat grey 100.
    const int width = 96, height = 16;
    Bytes samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            samples.push_back(std::uint8_t(x < 64 ? x * 4 : 100));
    auto picture = loadJpegFile(encode(width, height, JCS_GRAYSCALE, samples));
    auto* jpeg = dynamic_cast<TJPEGImage*>(picture.get());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_TRUE(jpeg->Grayscale());

    TBitmap bitmap;
    bitmap.Assign(picture.get());
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);

    // The levels: grey, from black to white in steps of one or two.
    const auto& table = bitmap.ColorTable();
    ASSERT_GE(table.size(), 236u);
    EXPECT_EQ(table[0], (TRGBQuad { 0, 0, 0, 0 }));
    EXPECT_EQ(table[235], (TRGBQuad { 255, 255, 255, 0 }));
    for (int i = 1; i < 236; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].red, table[i].green);
        EXPECT_EQ(table[i].red, table[i].blue);
        int step = table[i].red - table[i - 1].red;
        EXPECT_TRUE(step == 1 || step == 2) << step;
    }

    // Every pixel uses one of the 236 levels; dithering keeps each near its grey
    // and the flat area's mean on it.
    long flatSum = 0;
    int flatCount = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap.ScanLineRead(y);
        for (int x = 0; x < width; ++x) {
            ASSERT_LT(row[x], 236) << x << "," << y;
            int gray = table[row[x]].red;
            int expected = x < 64 ? x * 4 : 100;
            EXPECT_LE(std::abs(gray - expected), 4) << x << "," << y;
            if (x >= 64) {
                flatSum += gray;
                ++flatCount;
            }
        }
    }
    EXPECT_NEAR(double(flatSum) / flatCount, 100.0, 0.5);
}

TEST(JpegCodecTest, CmykAndYcckPicturesGiveRgbWithAdobeInversionHonoured)
{
    struct Ink {
        const char* name;
        int c, m, y, k; // ink amounts, 255 = full ink
        TColor expected;
    };
    const Ink inks[] = {
        { "no ink", 0, 0, 0, 0, rgb(255, 255, 255) },
        { "cyan", 255, 0, 0, 0, rgb(0, 255, 255) },
        { "magenta and yellow", 0, 255, 255, 0, rgb(255, 0, 0) },
        { "half black", 0, 0, 0, 128, rgb(127, 127, 127) },
        { "half cyan, half black", 128, 0, 0, 128, rgb(64, 127, 127) },
    };
    struct Storage {
        const char* name;
        bool adobe, ycck;
    };
    const Storage storages[] = {
        { "Adobe CMYK (inverted)", true, false },
        { "plain CMYK", false, false },
        { "Adobe YCCK (inverted)", true, true },
    };
    for (const Storage& storage : storages)
        for (const Ink& ink : inks) {
            SCOPED_TRACE(std::string(storage.name) + ", " + ink.name);
            auto stored = [&](int amount) { return std::uint8_t(storage.adobe ? 255 - amount : amount); };
            Bytes samples;
            for (int i = 0; i < 16 * 16; ++i)
                samples.insert(samples.end(), { stored(ink.c), stored(ink.m), stored(ink.y), stored(ink.k) });
            EncodeOptions options;
            options.adobe = storage.adobe;
            options.ycck = storage.ycck;
            auto picture = loadJpegFile(encode(16, 16, JCS_CMYK, samples, options));
            TBitmap bitmap;
            bitmap.Assign(picture.get());
            ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
            ASSERT_EQ(bitmap.Width(), 16);
            for (int y = 0; y < 16; y += 5)
                for (int x = 0; x < 16; x += 5)
                    EXPECT_LE(channelDistance(bitmap.Pixel(x, y), ink.expected), 3)
                        << std::hex << bitmap.Pixel(x, y) << " at " << std::dec << x << "," << y;
        }
}

TEST(JpegCodecTest, ConversionsShareOneDecodedStorageUntilOneChanges)
{
    auto picture = loadJpegFile(smoothColorJpeg(24, 24));
    TBitmap first, second;
    first.Assign(picture.get());
    (void)picture->ViewPixels();
    second.Assign(picture.get());
    EXPECT_TRUE(first.SharesStorageWith(second));

    const TColor before = second.Pixel(3, 3);
    first.SetPixel(3, 3, rgb(1, 2, 3));
    EXPECT_FALSE(first.SharesStorageWith(second));
    EXPECT_EQ(second.Pixel(3, 3), before);
    TBitmap third;
    third.Assign(picture.get());
    EXPECT_EQ(third.Pixel(3, 3), before) << "the picture itself never changes";
    EXPECT_TRUE(third.SharesStorageWith(second));
}

// ---------------------------------------------------------------------------
// Messages

TEST(JpegCodecTest, HeadersLibjpegRejectsFailAtOpenWithItsMessageNumber)
{
    const Bytes good = smoothColorJpeg(16, 16);
    const std::size_t sof = findMarker(good, 0xC0);
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    const Bytes png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    struct Case {
        const char* name;
        Bytes bytes;
        int code;
    };
    const Case cases[] = {
        { "PNG signature", png, JERR_NO_SOI },
        { "empty file", {}, JERR_NO_SOI },
        { "one byte", { 0xFF }, JERR_NO_SOI },
        { "start and end of image only", { 0xFF, 0xD8, 0xFF, 0xD9 }, JERR_NO_IMAGE },
        { "cut inside the frame header", Bytes(good.begin(), good.begin() + std::ptrdiff_t(sof + 9)), JERR_BAD_LENGTH },
        { "cut before the scan", Bytes(good.begin(), good.begin() + std::ptrdiff_t(findMarker(good, 0xDA))),
            JERR_SOF_NO_SOS },
        { "height 0", patched(sof + 5, { 0, 0 }), JERR_EMPTY_IMAGE },
        { "12-bit samples", patched(sof + 4, { 12 }), JERR_BAD_PRECISION },
        { "lossless process", patched(sof + 1, { 0xC3 }), JERR_SOF_UNSUPPORTED },
        { "wider than libjpeg allows", withSize(good, 65535, 16), JERR_IMAGE_TOO_BIG },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)loadJpegFile(c.bytes);
            ADD_FAILURE() << "opened";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.what(), jpegError(c.code));
            EXPECT_STRNE(e.detail().c_str(), "") << "libjpeg's own text rides along";
        }
    }
}

TEST(JpegCodecTest, ClassFollowsTheExtensionSoPngBytesNamedJpgAreJpegError53)
{
    fs::path dir = fs::temp_directory_path() / ("quill-jpeg-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const char pngSignature[] = "\x89PNG\r\n\x1a\n";
    for (const char* name : { "photo.jpg", "photo.JPEG" }) {
        SCOPED_TRACE(name);
        std::ofstream(dir / name, std::ios::binary).write(pngSignature, 8);
        EXPECT_EQ(messageOf([&] { (void)loadPictureFile((dir / name).string()); }), "JPEG error #53");
    }
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Lazy decoding and damaged data

TEST(JpegCodecTest, ScanErrorsSurfaceOnlyWhenThePixelsAreFirstNeeded)
{
    EncodeOptions options;
    options.progressive = true;
    Bytes jpeg = smoothColorJpeg(40, 24, options);
    // The second scan asks for coefficients 1..70 of 64: libjpeg gives up on it,
    // but only once it decodes.
    std::size_t sos = findMarker(jpeg, 0xDA, 1);
    int components = jpeg[sos + 4];
    jpeg[sos + 5 + 2 * components + 1] = 70;

    std::unique_ptr<TGraphic> picture;
    ASSERT_NO_THROW(picture = loadJpegFile(jpeg));
    EXPECT_EQ(picture->Width(), 40);
    EXPECT_EQ(picture->Height(), 24);
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    EXPECT_EQ(messageOf([&] { bitmap.Assign(picture.get()); }), jpegError(JERR_BAD_PROGRESSION));
    EXPECT_EQ(bitmap.Width(), 2) << "a failed conversion leaves the target alone";
    EXPECT_EQ(messageOf([&] { (void)picture->ViewPixels(); }), jpegError(JERR_BAD_PROGRESSION));
}

TEST(JpegCodecTest, DamagedOrTruncatedScanDataKeepsWhatWasDecoded)
{
    const Bytes whole = smoothColorJpeg(64, 64);
    TBitmap reference;
    reference.Assign(loadJpegFile(whole).get());

    const std::size_t scanData = findMarker(whole, 0xDA) + 2 + 12; // SOS length 12 for three components
    ASSERT_EQ(whole[scanData - 12], 0);
    ASSERT_EQ(whole[scanData - 11], 12);

    // Cut in the middle of the scan: the top rows are those of the whole file.
    Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(scanData + (whole.size() - scanData) / 2));
    auto truncated = loadJpegFile(cut);
    TBitmap partial;
    ASSERT_NO_THROW(partial.Assign(truncated.get()));
    ASSERT_EQ(partial.Width(), 64);
    ASSERT_EQ(partial.Height(), 64);
    for (int y = 0; y < 16; ++y)
        ASSERT_EQ(0, std::memcmp(partial.ScanLineRead(y), reference.ScanLineRead(y), 64 * 3)) << "row " << y;

    // Scan data overwritten with garbage: opens, and converts to a full-size picture.
    Bytes garbage = whole;
    for (std::size_t i = scanData; i + 2 < garbage.size(); ++i)
        garbage[i] = std::uint8_t(i * 37 % 255);
    auto damaged = loadJpegFile(garbage);
    EXPECT_EQ(damaged->Width(), 64);
    TBitmap degraded;
    ASSERT_NO_THROW(degraded.Assign(damaged.get()));
    EXPECT_EQ(degraded.Width(), 64);
    EXPECT_EQ(degraded.Height(), 64);
}

// ---------------------------------------------------------------------------
// Limits

TEST(JpegCodecTest, OversizedPicturesAreRefusedBeforeDecoding)
{
    // Header 40000 x 40000 over a tiny scan: 4.8 GB of pixels.
    auto huge = loadJpegFile(withSize(smoothColorJpeg(16, 16), 40000, 40000));
    EXPECT_EQ(huge->Width(), 40000) << "the header alone opens";
    TBitmap bitmap;
    try {
        bitmap.Assign(huge.get());
        ADD_FAILURE() << "decoded";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
    }

    // Progressive 20000 x 20000 without subsampling: the bitmap (1.2 GB) is
    // allowed, but libjpeg would buffer 2.4 GB of coefficients, over their cap.
    EncodeOptions options;
    options.progressive = true;
    auto progressive = loadJpegFile(withSize(smoothColorJpeg(16, 16, options), 20000, 20000));
    try {
        bitmap.Assign(progressive.get());
        ADD_FAILURE() << "decoded";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
        EXPECT_NE(e.detail().find("coefficient"), std::string::npos) << e.detail();
    }
}

// libjpeg's whole-image coefficient buffer counts against the memory budget with
// the bitmap, before libjpeg allocates it: a progressive picture that would not
// fit fails cleanly where a baseline one of the same size, which needs no such
// buffer, decodes.
TEST(JpegCodecTest, CoefficientBufferOfAProgressiveFileIsPartOfTheBudget)
{
    struct Reset {
        ~Reset() { setMemoryLimitForTesting(0); }
    } reset;
    EncodeOptions progressive;
    progressive.progressive = true;
    const Bytes baselineFile = smoothColorJpeg(512, 512);
    const Bytes progressiveFile = smoothColorJpeg(512, 512, progressive);
    // 512 x 512: a 768 KiB bitmap; no subsampling, so 3 x 4096 blocks of 128
    // bytes, 1.5 MiB of coefficients. The limit leaves room for the bitmap and
    // half the coefficients.
    const std::uint64_t bitmapBytes = 512 * 512 * 3, coefficientBytes = 3 * 4096 * 128;
    setMemoryLimitForTesting(bitmapBytes + coefficientBytes / 2);
    TBitmap bitmap;
    EXPECT_EQ(messageOf([&] { bitmap.Assign(loadJpegFile(baselineFile).get()); }), "");
    EXPECT_EQ(bitmap.Width(), 512);
    EXPECT_EQ(messageOf([&] { bitmap.Assign(loadJpegFile(progressiveFile).get()); }), "Out of system resources");
    setMemoryLimitForTesting(bitmapBytes + coefficientBytes + (1 << 20));
    EXPECT_EQ(messageOf([&] { bitmap.Assign(loadJpegFile(progressiveFile).get()); }), "");
}

// Under an address-space limit (prlimit --as) the coefficient buffer that does
// not fit is "Out of system resources" like every other allocation, not
// libjpeg's own out-of-memory error.
TEST(JpegCodecTest, AddressSpaceLimitGivesTheBudgetsMessage)
{
    EncodeOptions options;
    options.progressive = true;
    options.subsample = true;
    // 12000 x 9000, 4:2:0: 324 MB of bitmap and as much of coefficients.
    const Bytes file = withSize(smoothColorJpeg(16, 16, options), 12000, 9000);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string message = "decoded";
        rlimit limit {};
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t sizeKb = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                sizeKb = std::stoull(line.substr(7));
        limit.rlim_cur = limit.rlim_max = rlim_t(sizeKb * 1024 + (std::uint64_t(300) << 20));
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            message = "setrlimit failed";
        } else {
            try {
                TBitmap bitmap;
                bitmap.Assign(loadJpegFile(file).get());
            } catch (const Exception& e) {
                message = e.what();
            } catch (...) {
                message = "another exception";
            }
        }
        (void)!::write(pipeEnds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(message, "Out of system resources");
}

TEST(JpegCodecTest, ProgressiveFileWithAbsurdlyManyScansFails)
{
    EncodeOptions options;
    options.progressive = true;
    const Bytes jpeg = smoothColorJpeg(16, 16, options);
    // Repeat the last scan until the file holds far more scans than any encoder writes.
    ASSERT_GT(markerOffsets(jpeg, 0xDA).size(), 2u);
    auto build = [&](int repeats) { return repeatLastScan(jpeg, repeats); };

    TBitmap bitmap;
    EXPECT_EQ(messageOf([&] { bitmap.Assign(loadJpegFile(build(100)).get()); }), "")
        << "a hundred repeated scans still decode";
    try {
        bitmap.Assign(loadJpegFile(build(kDecodeLimits.maxJpegScans + 10)).get());
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.what(), jpegError(JERR_BAD_PROGRESSION));
        EXPECT_NE(e.detail().find("scans"), std::string::npos) << e.detail();
    }
}

TEST(JpegCodecTest, HostileSizesAreBoundedByTheScanData)
{
    // Each claims a frame its few hundred bytes of scan data cannot fill: refused
    // at the first decode, before any pixel is decoded or the bitmap allocated.
    EncodeOptions progressive;
    progressive.progressive = true;
    progressive.subsample = true; // 4:2:0: libjpeg's coefficient buffer (768 MB) is allowed
    const Bytes smallProgressive = smoothColorJpeg(16, 16, progressive);
    Bytes graySamples(16 * 16);
    for (std::size_t i = 0; i < graySamples.size(); ++i)
        graySamples[i] = std::uint8_t(i);
    const Bytes gray = encode(16, 16, JCS_GRAYSCALE, graySamples);
    struct Case {
        const char* name;
        Bytes file;
        int width, height;
    };
    const Case cases[] = {
        { "progressive, 16000 x 16000", withSize(smallProgressive, 16000, 16000), 16000, 16000 },
        { "grey, cut short, 46000 x 46000", withSize(Bytes(gray.begin(), gray.end() - 12), 46000, 46000), 46000,
            46000 },
        { "progressive, one scan repeated 490 times, 16000 x 16000",
            withSize(repeatLastScan(smallProgressive, 490), 16000, 16000), 16000, 16000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = loadJpegFile(c.file);
        EXPECT_EQ(picture->Width(), c.width) << "the header alone opens";
        EXPECT_EQ(picture->Height(), c.height);
        TBitmap bitmap;
        try {
            bitmap.Assign(picture.get());
            ADD_FAILURE() << "decoded";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.what(), jpegError(JERR_INPUT_EOF));
            EXPECT_NE(e.detail().find("cannot fill"), std::string::npos) << e.detail();
        }
    }
}

// The scan data that pays for a frame ends at the end-of-image marker: what
// follows it (padding, a trailer) buys nothing, and a marker segment between
// scans is walked over whole, whatever bytes it holds.
TEST(JpegCodecTest, BytesAfterTheEndOfImageBuyNothing)
{
    const Bytes zeros1M(std::size_t(1) << 20, 0), zeros2M(std::size_t(2) << 20, 0);
    auto padded = [](Bytes file, const Bytes& tail) {
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    EncodeOptions progressive;
    progressive.progressive = true;
    Bytes graySamples(16 * 16);
    for (std::size_t i = 0; i < graySamples.size(); ++i)
        graySamples[i] = std::uint8_t(i * 3);
    const Bytes grayProgressive = encode(16, 16, JCS_GRAYSCALE, graySamples, progressive);
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        // Each would pass the fill rule if the zeros counted: a 2.9 GB decode
        // of five seconds, or a 1.5 GB one.
        { "baseline, 26000 x 26000, 2 MB of zeros", padded(withSize(smoothColorJpeg(16, 16), 26000, 26000), zeros2M) },
        { "grey progressive, 8000 x 8000, 1 MB of zeros", padded(withSize(grayProgressive, 8000, 8000), zeros1M) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        try {
            bitmap.Assign(loadJpegFile(c.file).get());
            ADD_FAILURE() << "decoded";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.what(), jpegError(JERR_INPUT_EOF));
            EXPECT_NE(e.detail().find("cannot fill"), std::string::npos) << e.detail();
        }
    }

    // A whole picture with bytes after its end decodes as it does without them.
    const Bytes photo = smoothColorJpeg(64, 48);
    TBitmap plain, trailed;
    plain.Assign(loadJpegFile(photo).get());
    trailed.Assign(loadJpegFile(padded(photo, zeros1M)).get());
    EXPECT_TRUE(plain.ViewPixels().pixels == trailed.ViewPixels().pixels);

    // 512 x 512 over a 16 x 16 progressive file: all its scans pay for the
    // frame, its first scan alone does not. A comment holding an end-of-image
    // marker's bytes, put after the first scan, must not end the count there.
    const Bytes scans = withSize(smoothColorJpeg(16, 16, progressive), 512, 512);
    const std::size_t secondScan = findMarker(scans, 0xDA, 1);
    Bytes firstScanOnly(scans.begin(), scans.begin() + std::ptrdiff_t(secondScan));
    firstScanOnly.insert(firstScanOnly.end(), { 0xFF, 0xD9 });
    EXPECT_EQ(messageOf([&] { plain.Assign(loadJpegFile(firstScanOnly).get()); }), jpegError(JERR_INPUT_EOF))
        << "the frame needs more than the first scan";
    const Bytes comment = { 0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xD9, 0xFF, 0xD9 };
    Bytes commented = scans;
    commented.insert(commented.begin() + std::ptrdiff_t(secondScan), comment.begin(), comment.end());
    EXPECT_EQ(messageOf([&] { plain.Assign(loadJpegFile(commented).get()); }), "");
    EXPECT_EQ(plain.Width(), 512);
}

TEST(JpegCodecTest, ScanWorkIsBoundedByTheScanDataNotByTheScanCount)
{
    // 2048 x 2048 over a 16 x 16 progressive file whose last scan is repeated:
    // enough data to pass the fill rule, but every copy walks all 65536 luma
    // blocks again.
    EncodeOptions options;
    options.progressive = true;
    const Bytes jpeg = smoothColorJpeg(16, 16, options);
    auto build = [&](int repeats) { return withSize(repeatLastScan(jpeg, repeats), 2048, 2048); };
    TBitmap bitmap;
    EXPECT_EQ(messageOf([&] { bitmap.Assign(loadJpegFile(build(120)).get()); }), "")
        << "a hundred and twenty repeated scans are within the budget";
    EXPECT_EQ(bitmap.Width(), 2048);
    const Bytes tooMuch = build(450);
    ASSERT_LT(450 + 10, kDecodeLimits.maxJpegScans) << "the scan count alone would let this pass";
    try {
        bitmap.Assign(loadJpegFile(tooMuch).get());
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.what(), jpegError(JERR_BAD_PROGRESSION));
        EXPECT_NE(e.detail().find("blocks"), std::string::npos) << e.detail();
    }
}

TEST(JpegCodecTest, PhotoCutOffEarlyStillOpensGrayBelow)
{
    // A busy 512 x 512 picture cut after 2 % of its scan data: far less than a
    // download usually brings, still well within the fill rule.
    const Bytes whole = encodeRgb(
        512, 512, [](int x, int y) { return rgb((x * 7 + y * 13) % 256, (x * x + y) % 256, (x ^ y) % 256); });
    const std::size_t scanData = findMarker(whole, 0xDA) + 2 + 12;
    const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(scanData + (whole.size() - scanData) / 50));
    TBitmap bitmap;
    ASSERT_NO_THROW(bitmap.Assign(loadJpegFile(cut).get()));
    ASSERT_EQ(bitmap.Height(), 512);
    for (int x = 0; x < 512; x += 37)
        EXPECT_EQ(bitmap.Pixel(x, 511), rgb(128, 128, 128)) << x;
}

// ---------------------------------------------------------------------------
// EXIF orientation

namespace {

// An Exif APP1 body: "Exif\0\0", a TIFF header in the given byte order, and one
// IFD with a Make entry followed by the orientation entry (type and count as given).
Bytes exifBody(int orientation, bool bigEndian = false, int type = 3, std::uint32_t count = 1)
{
    Bytes b = { 'E', 'x', 'i', 'f', 0, 0 };
    auto put16 = [&](unsigned v) { bigEndian ? test::appendBe16(b, v) : test::append16(b, v); };
    auto put32 = [&](std::uint32_t v) { bigEndian ? test::appendBe32(b, v) : test::append32(b, v); };
    b.insert(b.end(), { std::uint8_t(bigEndian ? 'M' : 'I'), std::uint8_t(bigEndian ? 'M' : 'I') });
    put16(42);
    put32(8);
    put16(2);
    put16(0x010F); // Make, ASCII, 4 bytes held in the entry
    put16(2);
    put32(4);
    b.insert(b.end(), { 'Q', 'm', 'r', 0 });
    put16(0x0112);
    put16(unsigned(type));
    put32(count);
    put16(unsigned(orientation));
    put16(0);
    put32(0); // no next IFD
    return b;
}

// The JPEG with an APP1 segment holding body placed right after its start-of-image marker.
Bytes withApp1(const Bytes& jpeg, const Bytes& body)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), { 0xFF, 0xE1 });
    test::appendBe16(out, std::uint32_t(length));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A bitmap's pixels as a grid of colours, and the three plain reflections that
// the EXIF orientations are made of.
struct Grid {
    int width = 0, height = 0;
    std::vector<TColor> pixels;
    TColor at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

Grid gridOf(const TBitmap& b)
{
    Grid g { b.Width(), b.Height(), {} };
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.pixels.push_back(b.Pixel(x, y));
    return g;
}

Grid mirrorLeftRight(const Grid& g)
{
    Grid r { g.width, g.height, {} };
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            r.pixels.push_back(g.at(g.width - 1 - x, y));
    return r;
}

Grid mirrorTopBottom(const Grid& g)
{
    Grid r { g.width, g.height, {} };
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            r.pixels.push_back(g.at(x, g.height - 1 - y));
    return r;
}

Grid transposed(const Grid& g)
{
    Grid r { g.height, g.width, {} };
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            r.pixels.push_back(g.at(y, x));
    return r;
}

} // namespace

TEST(JpegCodecTest, ExifOrientationTurnsThePictureUpright)
{
    // Stored 32 x 16 in four flat quadrants (8 x 8 blocks, no subsampling, so
    // the colours survive): red | green over blue | white.
    const TColor red = rgb(220, 20, 20), green = rgb(20, 200, 20), blue = rgb(20, 20, 220), white = rgb(250, 250, 250);
    const Bytes color
        = encodeRgb(32, 16, [&](int x, int y) { return y < 8 ? (x < 16 ? red : green) : (x < 16 ? blue : white); });
    Bytes graySamples;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            graySamples.push_back(std::uint8_t(y < 8 ? (x < 16 ? 30 : 90) : (x < 16 ? 160 : 230)));
    const Bytes gray = encode(32, 16, JCS_GRAYSCALE, graySamples);

    struct Case {
        int orientation;
        int width, height;
        TColor topLeft, topRight, bottomLeft, bottomRight; // colour picture, upright
        std::function<Grid(const Grid&)> turn; // from the stored picture
    };
    const Case cases[] = {
        { 1, 32, 16, red, green, blue, white, [](const Grid& g) { return g; } },
        { 2, 32, 16, green, red, white, blue, mirrorLeftRight },
        { 3, 32, 16, white, blue, green, red, [](const Grid& g) { return mirrorLeftRight(mirrorTopBottom(g)); } },
        { 4, 32, 16, blue, white, red, green, mirrorTopBottom },
        { 5, 16, 32, red, blue, green, white, transposed },
        { 6, 16, 32, blue, red, white, green, [](const Grid& g) { return mirrorLeftRight(transposed(g)); } },
        { 7, 16, 32, white, green, blue, red,
            [](const Grid& g) { return mirrorLeftRight(mirrorTopBottom(transposed(g))); } },
        { 8, 16, 32, green, white, red, blue, [](const Grid& g) { return mirrorTopBottom(transposed(g)); } },
    };
    for (const Bytes* stored : { &color, &gray }) {
        TBitmap plain;
        plain.Assign(loadJpegFile(*stored).get());
        const Grid reference = gridOf(plain);
        for (const Case& c : cases) {
            SCOPED_TRACE(
                testing::Message() << (stored == &color ? "colour" : "grey") << ", orientation " << c.orientation);
            auto picture = loadJpegFile(withApp1(*stored, exifBody(c.orientation, c.orientation % 2 == 0)));
            EXPECT_EQ(dynamic_cast<TJPEGImage&>(*picture).Orientation(), c.orientation);
            EXPECT_EQ(picture->Width(), c.width) << "upright from the header on";
            EXPECT_EQ(picture->Height(), c.height);
            TBitmap bitmap;
            bitmap.Assign(picture.get());
            ASSERT_EQ(bitmap.Width(), c.width);
            ASSERT_EQ(bitmap.Height(), c.height);
            EXPECT_EQ(bitmap.PixelFormat(), plain.PixelFormat());
            const Grid upright = gridOf(bitmap);
            EXPECT_TRUE(upright.pixels == c.turn(reference).pixels) << "an exact turn of the stored pixels";
            ViewRaster view = picture->ViewPixels();
            EXPECT_EQ(view.width, c.width);
            EXPECT_EQ(view.height, c.height);
            if (stored == &color) {
                EXPECT_LE(channelDistance(upright.at(0, 0), c.topLeft), 4);
                EXPECT_LE(channelDistance(upright.at(c.width - 1, 0), c.topRight), 4);
                EXPECT_LE(channelDistance(upright.at(0, c.height - 1), c.bottomLeft), 4);
                EXPECT_LE(channelDistance(upright.at(c.width - 1, c.height - 1), c.bottomRight), 4);
            }
        }
    }
}

TEST(JpegCodecTest, MissingDamagedOrOutOfRangeOrientationMeansAsStored)
{
    const Bytes jpeg = smoothColorJpeg(24, 8);
    Bytes badHeader = exifBody(6);
    badHeader[5] = 'x';
    Bytes badOrder = exifBody(6);
    badOrder[6] = badOrder[7] = 'X';
    Bytes farIfd = exifBody(6);
    farIfd[10] = 200;
    Bytes cut = exifBody(6);
    cut.resize(cut.size() - 14); // the orientation entry runs past the segment
    Bytes manyEntries = exifBody(6);
    manyEntries[14] = 0xFF; // 255 + 2 entries claimed, two present before the end
    const Bytes xmp = { 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0 };
    struct Case {
        const char* name;
        Bytes file;
        int orientation;
    };
    const Case cases[] = {
        { "no Exif segment", jpeg, 1 },
        { "value 0", withApp1(jpeg, exifBody(0)), 1 },
        { "value 9", withApp1(jpeg, exifBody(9)), 1 },
        { "value 0xFFFF", withApp1(jpeg, exifBody(0xFFFF, true)), 1 },
        // Read as Pillow reads them (ExifOrientationTest has the whole table).
        { "type LONG", withApp1(jpeg, exifBody(6, false, 4)), 6 },
        { "count 2, the first value", withApp1(jpeg, exifBody(6, false, 3, 2)), 6 },
        { "type RATIONAL", withApp1(jpeg, exifBody(6, false, 5)), 1 },
        { "not \"Exif\\0\\0\"", withApp1(jpeg, badHeader), 1 },
        { "unknown byte order", withApp1(jpeg, badOrder), 1 },
        { "IFD beyond the segment", withApp1(jpeg, farIfd), 1 },
        { "entry cut off", withApp1(jpeg, cut), 1 },
        { "entry count past the end", withApp1(jpeg, manyEntries), 6 },
        { "only an XMP segment", withApp1(jpeg, xmp), 1 },
        { "XMP before Exif", withApp1(withApp1(jpeg, exifBody(8)), xmp), 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TGraphic> picture;
        ASSERT_NO_THROW(picture = loadJpegFile(c.file));
        EXPECT_EQ(dynamic_cast<TJPEGImage&>(*picture).Orientation(), c.orientation);
        const bool swapped = c.orientation >= 5;
        EXPECT_EQ(picture->Width(), swapped ? 8 : 24);
        TBitmap bitmap;
        ASSERT_NO_THROW(bitmap.Assign(picture.get()));
        EXPECT_EQ(bitmap.Width(), swapped ? 8 : 24);
    }
}

// ---------------------------------------------------------------------------
// Conformance sweep over the shared corpus

namespace {

std::optional<fs::path> corpusFolder()
{
    fs::path root = quill::test::fixturesRoot();
    if (root.empty() || !fs::is_directory(root / "jpeg"))
        return std::nullopt;
    return root / "jpeg";
}

std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libjpeg's own decoding of a whole file: RGB rows, or grey reduced to 236
// levels exactly as the picture class asks for it. Colours as 0x00BBGGRR.
struct LibjpegDecoding {
    int width = 0, height = 0;
    bool cmyk = false;
    std::vector<TColor> pixels;
    std::vector<JSAMPLE> row; // one decoded row
};

std::optional<LibjpegDecoding> decodeWithLibjpeg(const Bytes& file, std::string& error)
{
    jpeg_decompress_struct cinfo {};
    jpeg::ErrorManager err;
    cinfo.err = jpeg::attachErrorManager(err);
    // Everything with a destructor lives behind this plain pointer: a longjmp
    // must not skip destructors.
    LibjpegDecoding* result = new LibjpegDecoding;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete result;
        error = err.text;
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    result->cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.num_components == 1) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
        cinfo.dither_mode = JDITHER_FS;
        cinfo.two_pass_quantize = FALSE;
    } else if (!result->cmyk) {
        cinfo.out_color_space = JCS_RGB;
    }
    jpeg_start_decompress(&cinfo);
    result->width = int(cinfo.output_width);
    result->height = int(cinfo.output_height);
    if (!result->cmyk) {
        result->pixels.reserve(std::size_t(result->width) * std::size_t(result->height));
        std::vector<JSAMPLE>& row = result->row;
        row.resize(std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1] = { row.data() };
            jpeg_read_scanlines(&cinfo, rows, 1);
            for (int x = 0; x < result->width; ++x) {
                if (cinfo.quantize_colors) {
                    int v = cinfo.colormap[0][row[std::size_t(x)]];
                    result->pixels.push_back(rgb(v, v, v));
                } else {
                    const JSAMPLE* p = &row[std::size_t(x) * 3];
                    result->pixels.push_back(rgb(p[0], p[1], p[2]));
                }
            }
        }
    }
    jpeg_destroy_decompress(&cinfo);
    LibjpegDecoding out = std::move(*result);
    delete result;
    return out;
}

// ImageMagick's RGB reading of a file, when ImageMagick is installed.
std::optional<std::vector<TColor>> decodeWithImageMagick(const fs::path& file, int width, int height)
{
    if (std::system("convert -version > /dev/null 2>&1") != 0)
        return std::nullopt;
    std::string command = "convert '" + file.string() + "' -colorspace sRGB -depth 8 rgb:- 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::vector<std::uint8_t> data(std::size_t(width) * std::size_t(height) * 3);
    std::size_t got = std::fread(data.data(), 1, data.size(), pipe);
    pclose(pipe);
    if (got != data.size())
        return std::nullopt;
    std::vector<TColor> pixels;
    for (std::size_t i = 0; i < data.size(); i += 3)
        pixels.push_back(rgb(data[i], data[i + 1], data[i + 2]));
    return pixels;
}

} // namespace

TEST(JpegConformanceTest, GoodFilesDecodeToLibjpegsOwnPixels)
{
    auto folder = corpusFolder();
    if (!folder)
        GTEST_SKIP() << "no JPEG corpus (set QUILL_FIXTURES to the shared fixtures folder)";
    int swept = 0;
    for (const fs::path& path : filesIn(*folder / "good")) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = readFile(path);
        std::string error;
        auto expected = decodeWithLibjpeg(file, error);
        ASSERT_TRUE(expected) << "libjpeg itself: " << error;

        std::unique_ptr<TGraphic> picture;
        ASSERT_NO_THROW(picture = loadJpegFile(file));
        ASSERT_EQ(picture->Width(), expected->width);
        ASSERT_EQ(picture->Height(), expected->height);
        TBitmap bitmap;
        ASSERT_NO_THROW(bitmap.Assign(picture.get()));
        ASSERT_EQ(bitmap.Width(), expected->width);
        ASSERT_EQ(bitmap.Height(), expected->height);
        ++swept;

        std::vector<TColor> reference = expected->pixels;
        int tolerance = 0;
        if (expected->cmyk) {
            // libjpeg stops at CMYK; ImageMagick's conversion to RGB is the check.
            auto magick = decodeWithImageMagick(path, expected->width, expected->height);
            if (!magick) {
                std::printf(
                    "[ NOTE     ] %s: ImageMagick not available, pixels not compared\n", path.filename().c_str());
                continue;
            }
            reference = *magick;
            tolerance = 2;
        }
        EXPECT_EQ(bitmap.PixelFormat(),
            picture->Width() && dynamic_cast<TJPEGImage&>(*picture).Grayscale() ? pf8bit : pf24bit);
        int mismatches = 0;
        for (int y = 0; y < expected->height && mismatches < 5; ++y)
            for (int x = 0; x < expected->width && mismatches < 5; ++x) {
                TColor want = reference[std::size_t(y) * std::size_t(expected->width) + std::size_t(x)];
                TColor got = bitmap.Pixel(x, y);
                if (channelDistance(got, want) > tolerance) {
                    ++mismatches;
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " instead of " << want;
                }
            }
    }
    EXPECT_GT(swept, 0) << "no files in " << *folder / "good";
}

TEST(JpegConformanceTest, QuestionableAndBadFilesFailCleanlyOrGiveAPicture)
{
    auto folder = corpusFolder();
    if (!folder)
        GTEST_SKIP() << "no JPEG corpus (set QUILL_FIXTURES to the shared fixtures folder)";
    // Files whose header libjpeg must refuse, with the number it gives.
    const std::pair<const char*, int> refusedAtOpen[] = {
        { "monkey12.jpg", JERR_BAD_PRECISION },
        { "jpeg_lossless_sel1.jpg", JERR_SOF_UNSUPPORTED },
        { "empty.jpg", JERR_NO_SOI },
        { "missing-frame-image-1410.jpg", JERR_NO_IMAGE },
        { "max_size.jpg", JERR_IMAGE_TOO_BIG },
        { "null_height.jpg", JERR_EMPTY_IMAGE },
    };
    int swept = 0;
    for (const char* kind : { "questionable", "bad" })
        for (const fs::path& path : filesIn(*folder / kind)) {
            SCOPED_TRACE(path.filename().string());
            ++swept;
            const Bytes file = readFile(path);
            std::unique_ptr<TGraphic> picture;
            std::string openError = messageOf([&] { picture = loadJpegFile(file); });
            for (const auto& [name, code] : refusedAtOpen) {
                if (path.filename() == name) {
                    EXPECT_EQ(openError, jpegError(code));
                }
            }
            if (!picture)
                continue;
            TBitmap bitmap;
            std::string convertError = messageOf([&] { bitmap.Assign(picture.get()); });
            if (convertError.empty()) {
                EXPECT_EQ(bitmap.Width(), picture->Width());
                EXPECT_EQ(bitmap.Height(), picture->Height());
                EXPECT_EQ(picture->ViewPixels().pixels.size(), std::size_t(bitmap.Width()) * bitmap.Height());
            } else {
                EXPECT_EQ(convertError.rfind("JPEG error #", 0), 0u) << convertError;
            }
        }
    EXPECT_GT(swept, 0);
}

// ---------------------------------------------------------------------------
// Decoding on two threads

// Large colour pictures of one scan are decoded by two decompressors, the
// second skipping the top part's rows: every row must still be libjpeg's own,
// whatever the sampling, with restart markers, cut short, and when no second
// thread can be had (or the second one is dropped for being late).
TEST(JpegCodecTest, LargePicturesDecodeOnTwoThreadsToLibjpegsOwnPixels)
{
    // Noise over gradients: a full scan's worth of Huffman data for every block.
    auto color = [](int x, int y) {
        const std::uint32_t n = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
        return rgb(int((x / 5 + (n & 31)) % 256), int((y / 4 + (n >> 8 & 31)) % 256), int((x + y) / 9 % 256));
    };
    const int w = 1203, h = 2107; // neither side a whole number of MCUs
    auto settings = [](int quality, bool subsample, int restartRows) {
        EncodeOptions options;
        options.quality = quality;
        options.subsample = subsample;
        options.restartRows = restartRows;
        return options;
    };
    struct Case {
        const char* name;
        EncodeOptions options;
        bool cut;
    };
    const Case cases[] = {
        { "4:2:0", settings(90, true, 0), false },
        { "4:4:4", settings(90, false, 0), false },
        { "4:2:0, restart markers", settings(85, true, 3), false },
        { "4:2:0, cut short", settings(90, true, 0), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = encodeRgb(w, h, color, c.options);
        if (c.cut)
            file.resize(file.size() * 3 / 5);
        std::string error;
        auto expected = decodeWithLibjpeg(file, error);
        ASSERT_TRUE(expected) << error;
        auto matches = [&](const TBitmap& bitmap) {
            int mismatches = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    mismatches += bitmap.Pixel(x, y) != expected->pixels[std::size_t(y) * w + std::size_t(x)];
            return mismatches;
        };
        // Whether the second decompressor keeps its part at full speed depends
        // on the cores it finds; taken in turn it always does.
        for (bool inTurn : { false, true }) {
            SCOPED_TRACE(inTurn ? "parts in turn" : "parts at once");
            decodeJpegPartsInTurn(inTurn);
            auto picture = loadJpegFile(file);
            TBitmap bitmap;
            bitmap.Assign(picture.get());
            decodeJpegPartsInTurn(false);
            const int used = dynamic_cast<TJPEGImage&>(*picture).DecompressorsUsed();
            if (inTurn) {
                EXPECT_EQ(used, 2);
            }
            EXPECT_EQ(matches(bitmap), 0) << "decompressors: " << used;
        }
        test::ThreadStartLimit noThread(0);
        auto alone = loadJpegFile(file);
        TBitmap bitmap;
        bitmap.Assign(alone.get());
        EXPECT_EQ(dynamic_cast<TJPEGImage&>(*alone).DecompressorsUsed(), 1);
        EXPECT_EQ(matches(bitmap), 0) << "no second thread";
    }
}
