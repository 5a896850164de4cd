// Only a picture's own bytes are read: whatever follows its end in the file
// (padding, a trailer, gigabytes of a sparse tail) is never read, so a padded
// picture opens as its unpadded twin does, also in a process whose address
// space is far smaller than the file.
#include "codecs/Picture.h"
#include "codecs/SafeFile.h"
#include "codecs/SaveFormats.h"
#include "pixel/Bitmap.h"

#include "support/Bitmaps.h"
#include "support/BmpBuilder.h"
#include "support/ByteWriters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quill {
namespace {
    namespace fs = std::filesystem;
    using test::Bytes;

    // The padding behind each picture: far more than the address space the
    // bounded-memory child is given, and sparse, so it costs no disk.
    constexpr std::uint64_t kPaddedBytes = std::uint64_t(3) << 30;
    constexpr rlim_t kChildAddressSpace = rlim_t(256) << 20;

    TBitmap smallPicture() { return test::smoothPicture(64, 48); }

    Bytes encoded(SaveFormat format)
    {
        VectorSink sink;
        writeBitmap(smallPicture(), sink, format);
        return sink.bytes();
    }

    // An icon holding one PNG image.
    Bytes pngIcon()
    {
        const Bytes png = encoded(SaveFormat::Png);
        Bytes icon = { 0, 0, 1, 0, 1, 0, 64, 48, 0, 0, 1, 0, 32, 0 };
        test::append32(icon, std::uint32_t(png.size()));
        test::append32(icon, 22);
        icon.insert(icon.end(), png.begin(), png.end());
        return icon;
    }

    // An 8-bit run-length bitmap: each row one run of its own colour.
    Bytes runLengthBitmap()
    {
        test::BmpSpec bmp;
        bmp.width = 64;
        bmp.height = 48;
        bmp.bitCount = 8;
        bmp.compression = 1;
        for (int i = 0; i < 256; ++i)
            bmp.table.push_back(TRGBQuad { std::uint8_t(i), std::uint8_t(255 - i), 40, 0 });
        for (int y = 0; y < bmp.height; ++y)
            bmp.pixels.insert(bmp.pixels.end(), { 64, std::uint8_t(y * 5), 0, 0 });
        bmp.pixels.insert(bmp.pixels.end(), { 0, 1 });
        return test::makeBmp(bmp);
    }

    // A JPEG whose first segment holds bytes that look like an end-of-image
    // marker (as an EXIF thumbnail does): they are stepped over.
    Bytes jpegWithMarkerInSegment()
    {
        const Bytes jpeg = encoded(SaveFormat::Jpeg);
        Bytes out(jpeg.begin(), jpeg.begin() + 2);
        out.insert(out.end(), { 0xFF, 0xE1, 0x00, 0x08, 'x', 0xFF, 0xD9, 0xFF, 0xD9, 0 });
        out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
        return out;
    }

    struct Case {
        const char* name;
        const char* extension;
        Bytes (*bytes)();
        // Bytes past the picture's end a format may still read (a bitmap's
        // colour table room).
        std::size_t slack = 0;
    };

    const Case kCases[] = {
        { "PNG", "png", [] { return encoded(SaveFormat::Png); } },
        { "JPEG", "jpg", [] { return encoded(SaveFormat::Jpeg); } },
        { "JPEG with an end marker inside a segment", "jpg", jpegWithMarkerInSegment },
        { "GIF", "gif", [] { return encoded(SaveFormat::Gif); } },
        { "BMP", "bmp", [] { return encoded(SaveFormat::Bmp); } },
        { "run-length BMP", "bmp", runLengthBitmap, 1100 },
        { "icon", "ico", pngIcon },
    };

    class PictureEndTest : public testing::Test {
    protected:
        void SetUp() override
        {
            dir_ = fs::temp_directory_path() / ("quill-picture-end-test-" + std::to_string(::getpid()));
            fs::create_directories(dir_);
        }
        void TearDown() override { fs::remove_all(dir_); }

        fs::path write(const std::string& name, const Bytes& bytes, std::uint64_t paddedTo = 0)
        {
            const fs::path path = dir_ / name;
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (paddedTo > 0)
                fs::resize_file(path, paddedTo);
            return path;
        }

        fs::path dir_;
    };

    // The picture as the view shows it (icons included).
    std::vector<std::uint32_t> pixelsOf(const TGraphic& graphic) { return graphic.ViewPixels().pixels; }

    // Runs `body` in a child process with its address space bounded; the
    // child's exit status (0 for success), or -1 when it died or took more
    // than a minute.
    int inBoundedChild(const std::function<int()>& body)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            rlimit limit { kChildAddressSpace, kChildAddressSpace };
            ::setrlimit(RLIMIT_AS, &limit);
            int status = 3;
            try {
                status = body();
            } catch (...) {
                status = 4;
            }
            ::_exit(status);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

} // namespace

TEST_F(PictureEndTest, PaddingBehindAPictureIsNeverRead)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.bytes();
        const fs::path plain = write(std::string("plain.") + c.extension, bytes);
        const fs::path padded = write(std::string("padded.") + c.extension, bytes, kPaddedBytes);
        const FormatEntry* entry = findFormat(padded.string());
        ASSERT_NE(entry, nullptr);
        const FileBytes read = readWholeFile(padded.string(), entry->checkHead, entry->pictureEnd);
        EXPECT_GE(read.size(), bytes.size());
        EXPECT_LE(read.size(), bytes.size() + c.slack);
        EXPECT_EQ(pixelsOf(*loadPictureFile(padded.string())), pixelsOf(*loadPictureFile(plain.string())));

        // In an address space of 256 MB the 3 GB file opens and decodes. The
        // AddressSanitizer's shadow memory alone needs far more address space,
        // so that build checks the bytes read (above) only.
#if defined(__SANITIZE_ADDRESS__)
        continue;
#endif
        const std::string path = padded.string();
        EXPECT_EQ(inBoundedChild([&] {
            auto picture = loadPictureFile(path);
            return picture->Width() == 64 && picture->Height() == 48 && pixelsOf(*picture).size() == 64 * 48 ? 0 : 5;
        }),
            0);
    }
}

TEST_F(PictureEndTest, APictureWithoutItsEndIsReadToTheFileEnd)
{
    // Cut short: the end marker or chunk is missing, so every byte may belong
    // to the picture.
    for (const auto& [extension, format] : { std::pair { "jpg", SaveFormat::Jpeg }, { "png", SaveFormat::Png } }) {
        Bytes bytes = encoded(format);
        bytes.resize(bytes.size() - 12);
        bytes.resize(bytes.size() + 5000, 0);
        const fs::path path = write(std::string("cut.") + extension, bytes);
        const FormatEntry* entry = findFormat(path.string());
        EXPECT_EQ(readWholeFile(path.string(), entry->checkHead, entry->pictureEnd).size(), bytes.size()) << extension;
    }
}

} // namespace quill
