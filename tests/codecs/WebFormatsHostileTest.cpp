// Hostile and damaged WebP, HEIF and AVIF files: each fails with its own
// message before any large buffer is made, and bytes after the picture are
// never read.
#include "codecs/HeifCodec.h"
#include "codecs/Picture.h"
#include "codecs/WebpCodec.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include "support/WebFormatFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

std::string heifText(const char* pattern, const char* format)
{
    std::string s(pattern);
    s.replace(s.find("%s"), 2, format);
    return s;
}

// The offset of the first `fourcc` in the file (which must hold it).
std::size_t find(const Bytes& file, const char* fourcc)
{
    for (std::size_t i = 0; i + 4 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, fourcc, 4) == 0)
            return i;
    throw std::runtime_error(std::string("no ") + fourcc + " in the file");
}

void putBe32(Bytes& file, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        file[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

void putLe24(Bytes& file, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 3; ++i)
        file[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

Bytes smallHeif(heif_compression_format codec = heif_compression_HEVC)
{
    HeifOptions o;
    o.codec = codec;
    return heifEncode(testPattern(64, 48, false), o);
}

// The ispe box of the primary image claims width x height.
Bytes heifClaiming(std::uint32_t width, std::uint32_t height)
{
    Bytes file = smallHeif();
    const std::size_t ispe = find(file, "ispe");
    putBe32(file, ispe + 8, width);
    putBe32(file, ispe + 12, height);
    return file;
}

Bytes cutInHalf(Bytes file)
{
    file.resize(file.size() / 2);
    return file;
}

struct HostileCase {
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    std::string message;
};

const std::vector<HostileCase>& hostileCases()
{
    static const std::vector<HostileCase> list = {
        { "heif-65535-square", ".heic", [] { return heifClaiming(65535, 65535); }, heifText(kHeifTooLarge, "HEIF") },
        // Within libheif's side limit and the bitmap cap, but 400 megapixels from a
        // file of a few kilobytes.
        { "heif-20000-square-tiny-data", ".heic", [] { return heifClaiming(20000, 20000); },
            heifText(kHeifTooLittleData, "HEIF") },
        // The primary picture is small, its alpha plane claims 20000 x 20000.
        { "heif-alpha-20000-square", ".heic",
            [] {
                HeifOptions o;
                o.alpha = true;
                Bytes file = heifEncode(testPattern(64, 48, true), o);
                std::size_t last = 0;
                for (std::size_t at = find(file, "ispe"); at + 4 <= file.size(); ++at)
                    if (std::memcmp(file.data() + at, "ispe", 4) == 0)
                        last = at;
                putBe32(file, last + 8, 20000);
                putBe32(file, last + 12, 20000);
                return file;
            },
            heifText(kHeifTooLittleData, "HEIF") },
        { "heif-primary-item-missing", ".heic",
            [] {
                Bytes file = smallHeif();
                const std::size_t pitm = find(file, "pitm");
                file[pitm + 8] = 0x7F; // item 0x7Fxx: no such item
                return file;
            },
            heifText(kHeifNoPrimaryImage, "HEIF") },
        { "heif-holding-jpeg", ".heic",
            [] {
                Bytes file = smallHeif();
                std::memcpy(file.data() + find(file, "hvc1"), "jpeg", 4);
                return file;
            },
            heifText(kHeifUnsupported, "HEIF") },
        { "heif-truncated", ".heic", [] { return cutInHalf(smallHeif()); }, heifText(kHeifPrematureEnd, "HEIF") },
        { "avif-truncated", ".avif", [] { return cutInHalf(smallHeif(heif_compression_AV1)); },
            heifText(kHeifPrematureEnd, "AVIF") },
        { "heif-no-ftyp", ".heic", [] { return Bytes(64, 0x41); }, heifText(kHeifNotValid, "HEIF") },
        { "webp-truncated-lossy", ".webp",
            [] { return cutInHalf(webpEncode(testPattern(64, 48, false), false, false)); }, kWebpPrematureEnd },
        { "webp-truncated-lossless", ".webp",
            [] { return cutInHalf(webpEncode(testPattern(64, 48, false), true, false)); }, kWebpPrematureEnd },
        { "webp-truncated-header", ".webp",
            [] {
                return Bytes { 'R', 'I', 'F', 'F', 8, 0 };
            },
            kWebpPrematureEnd },
        // A still picture whose VP8X canvas is not its frame's size.
        { "webp-vp8x-16383-still", ".webp",
            [] {
                Bytes file = webpWithChunks(
                    webpEncode(testPattern(8, 8, false), true, false), { { "EXIF", Bytes { 'M', 'M', 0, 42 } } });
                const std::size_t vp8x = find(file, "VP8X");
                putLe24(file, vp8x + 12, 16382);
                putLe24(file, vp8x + 15, 16382);
                return file;
            },
            kWebpNotValid },
        // An animation whose canvas its first frame covers a hundred-thousandth of.
        { "webp-vp8x-16383-animation", ".webp",
            [] {
                Bytes file = webpAnimation({ testPattern(8, 8, false), testPattern(8, 8, true) });
                const std::size_t vp8x = find(file, "VP8X");
                putLe24(file, vp8x + 12, 16382);
                putLe24(file, vp8x + 15, 16382);
                return file;
            },
            kWebpCanvasTooLarge },
        // A lossy frame header claiming 16000 x 16000 in a file of a hundred bytes.
        { "webp-16000-square-tiny-data", ".webp",
            [] {
                Bytes file = webpEncode(testPattern(16, 16, false), false, false);
                const std::size_t vp8 = find(file, "VP8 ");
                file[vp8 + 14] = std::uint8_t(16000 & 255);
                file[vp8 + 15] = std::uint8_t(16000 >> 8);
                file[vp8 + 16] = std::uint8_t(16000 & 255);
                file[vp8 + 17] = std::uint8_t(16000 >> 8);
                return file;
            },
            kWebpTooLittleData },
        { "webp-not-riff", ".webp", [] { return Bytes(64, 0x41); }, kWebpNotValid },
    };
    return list;
}

class WebFormatsHostile : public testing::TestWithParam<HostileCase> { };

TEST_P(WebFormatsHostile, FailsWithItsMessage)
{
    const HostileCase& c = GetParam();
    const fs::path dir = freshTestFolder("quill-hostile-");
    const fs::path file = dir / (std::string("hostile") + c.extension);
    writeBytes(file, c.make());
    try {
        auto picture = loadPictureFile(file.string());
        ADD_FAILURE() << c.name << " opened as " << picture->Width() << " x " << picture->Height();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.name << " (" << e.detail() << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebFormatsHostile, testing::ValuesIn(hostileCases()), [](const testing::TestParamInfo<HostileCase>& param) {
        std::string name = param.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// Whatever follows the picture's own bytes (its RIFF chunk, its boxes) is never
// parsed: junk that would break a reader looking at it changes nothing.
TEST(WebFormatsTrailingBytes, JunkAfterThePictureIsNotRead)
{
    const fs::path dir = freshTestFolder("quill-trailing-");
    HeifOptions avif;
    avif.codec = heif_compression_AV1;
    const std::pair<const char*, Bytes> files[] = {
        { ".webp", webpEncode(testPattern(40, 30, true), true, true) },
        { ".heic", heifEncode(testPattern(40, 30, false), {}) },
        { ".avif", heifEncode(testPattern(40, 30, false), avif) },
    };
    for (const auto& [extension, bytes] : files) {
        Bytes padded = bytes;
        // A box or chunk header claiming more than the file holds, then noise.
        const Bytes junk = { 0, 0, 0, 200, 'm', 'd', 'a', 't', 'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F };
        for (int i = 0; i < 4096; ++i)
            padded.insert(padded.end(), junk.begin(), junk.end());
        writeBytes(dir / (std::string("plain") + extension), bytes);
        writeBytes(dir / (std::string("padded") + extension), padded);
        TBitmap plain, withJunk;
        auto a = loadPictureFile((dir / (std::string("plain") + extension)).string());
        auto b = loadPictureFile((dir / (std::string("padded") + extension)).string());
        plain.Assign(a.get());
        withJunk.Assign(b.get());
        ASSERT_EQ(withJunk.Width(), plain.Width()) << extension;
        ASSERT_EQ(withJunk.Height(), plain.Height()) << extension;
        for (int y = 0; y < plain.Height(); ++y)
            ASSERT_EQ(std::memcmp(plain.ScanLineRead(y), withJunk.ScanLineRead(y), plain.RowBytes()), 0)
                << extension << " row " << y;
    }
}

// A FIFO named as a picture is refused without being opened: no writer ever
// comes, and the open must not wait for one.
TEST(WebFormatsFifo, IsRefusedWithoutBlocking)
{
    const fs::path dir = freshTestFolder("quill-fifo-");
    for (const char* extension : { ".webp", ".heic", ".avif" }) {
        const fs::path fifo = dir / (std::string("pipe") + extension);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto opening = std::async(std::launch::async, [&] {
            try {
                (void)loadPictureFile(fifo.string());
            } catch (const EFOpenError& e) {
                return std::string(e.what());
            } catch (const Exception& e) {
                return std::string("wrong error: ") + e.what();
            }
            return std::string("opened");
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked open go before failing, so the test can end.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            FAIL() << extension << ": the open of a FIFO blocked";
        }
        EXPECT_NE(opening.get().find("Is a pipe or socket, not a regular file"), std::string::npos) << extension;
    }
}

} // namespace
