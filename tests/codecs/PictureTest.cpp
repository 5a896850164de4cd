// readWholeFile: regular files only, nothing opened that could stream or block,
// a file larger than the machine can hold refused before reading, and each
// format's head checked on the first bytes before the rest is read.
#include "codecs/Picture.h"
#include "codecs/SaveFormats.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quill;
namespace fs = std::filesystem;

namespace {

class ReadWholeFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("quill-picture-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        setMemoryLimitForTesting(0);
        fs::remove_all(dir_);
    }
    fs::path file(const std::string& name, const std::string& contents)
    {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    fs::path dir_;
};

std::string openErrorOf(const fs::path& path)
{
    try {
        (void)readWholeFile(path.string());
    } catch (const EFOpenError& e) {
        return e.what();
    }
    return "read";
}

} // namespace

TEST_F(ReadWholeFileTest, ReadsARegularFileWholeAlsoThroughALink)
{
    std::string contents(200000, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7);
    fs::path path = file("picture.bmp", contents);
    fs::create_symlink(path, dir_ / "link.bmp");
    for (const fs::path& p : { path, dir_ / "link.bmp" }) {
        SCOPED_TRACE(p.string());
        FileBytes bytes = readWholeFile(p.string());
        ASSERT_EQ(bytes.size(), contents.size());
        EXPECT_TRUE(std::equal(
            bytes.begin(), bytes.end(), contents.begin(), [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
    }
    EXPECT_TRUE(readWholeFile(file("empty.bmp", "").string()).empty());
}

TEST_F(ReadWholeFileTest, OnlyRegularFilesAreOpened)
{
    fs::create_directory(dir_ / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.bmp").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero.bmp");
    fs::create_symlink(dir_ / "folder.bmp", dir_ / "folder-link.bmp");
    struct Case {
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        { dir_ / "folder.bmp", "Is a directory" },
        { dir_ / "folder-link.bmp", "Is a directory" },
        // A FIFO without a writer would block a plain open or read for ever.
        { dir_ / "fifo.bmp", "Is a pipe or socket, not a regular file" },
        // /dev/zero would be read until memory runs out.
        { dir_ / "zero.bmp", "Is a device, not a regular file" },
        { "/dev/null", "Is a device, not a regular file" },
        { dir_ / "missing.bmp", "No such file or directory" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(openErrorOf(c.path), "Cannot open file \"" + c.path.string() + "\". " + c.reason);
    }
}

TEST_F(ReadWholeFileTest, FileLargerThanTheMemoryLeftIsRefusedBeforeReading)
{
    fs::path path = file("big.bmp", std::string(64 * 1024, 'x'));
    setMemoryLimitForTesting(16 * 1024);
    try {
        (void)readWholeFile(path.string());
        ADD_FAILURE() << "read";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
    }
    setMemoryLimitForTesting(1024 * 1024);
    EXPECT_EQ(readWholeFile(path.string()).size(), 64u * 1024);
}

namespace {

// The loader of Loaders.h for an extension, called on a whole file's bytes.
std::function<std::unique_ptr<TGraphic>(FileBytes)> loaderFor(const std::string& extension)
{
    if (extension == "bmp")
        return [](FileBytes b) { return loadBitmapFile(std::move(b)); };
    if (extension == "ico")
        return [](FileBytes b) { return loadIconFile(std::move(b)); };
    if (extension == "wmf" || extension == "emf")
        return [](FileBytes b) { return loadMetafileFile(std::move(b)); };
    if (extension == "jpg")
        return [](FileBytes b) { return loadJpegFile(std::move(b)); };
    if (extension == "png")
        return [](FileBytes b) { return loadPngFile(std::move(b)); };
    return [](FileBytes b) { return loadGifFile(std::move(b)); };
}

// What loading gives: the error's class and message, or "loaded".
std::string outcomeOf(const std::function<void()>& load)
{
    try {
        load();
    } catch (const Exception& e) {
        return std::string(e.className()) + ": " + e.what() + " (" + e.detail() + ")";
    }
    return "loaded";
}

} // namespace

// A sparse file of 3 GB that is no picture of its extension's format fails on its
// first bytes with that format's message. Were it read whole, the memory limit
// set here would refuse it first with "Out of system resources" (and a real
// machine would spend seconds and gigabytes on it).
TEST_F(ReadWholeFileTest, SparseFileFailsOnItsFirstBytes)
{
    const fs::path sparse = dir_ / "sparse";
    {
        int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const int rc = ::ftruncate(fd, off_t(3000000000LL));
        const int err = errno;
        ::close(fd);
        if (rc != 0)
            GTEST_SKIP() << "no 3 GB sparse file in " << dir_ << ": " << std::strerror(err);
    }
    setMemoryLimitForTesting(1 << 20);
    struct Case {
        const char* extension;
        const char* message;
    };
    const Case cases[] = {
        { "png",
            "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an "
            "invalid header. This file may be corruped, try obtaining it again." },
        { "gif", "Invalid GIF signature" },
        { "jpg", "JPEG error #53" },
        { "jpeg", "JPEG error #53" },
        { "bmp", "Bitmap image is not valid" },
        { "ico", "Icon image is not valid" },
        { "wmf", "Metafile is not valid" },
        { "emf", "Metafile is not valid" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const fs::path named = dir_ / (std::string("s.") + c.extension);
        fs::create_symlink(sparse, named);
        try {
            (void)loadPictureFile(named.string());
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message) << e.className() << ": " << e.detail();
        }
    }
    // Without a head check (a caller reading bytes for its own use) the size
    // decides first.
    EXPECT_THROW((void)readWholeFile(sparse.string()), EOutOfResources);
}

// Checking the head first changes no outcome: for files longer than the head,
// damaged or whole, loading by name gives what the loader gives on the whole
// file's bytes.
TEST_F(ReadWholeFileTest, HeadCheckAgreesWithTheLoader)
{
    TBitmap picture;
    picture.SetPixelFormat(pf32bit);
    picture.SetSize(9, 7);
    auto encoded = [&](SaveFormat format) {
        VectorSink sink;
        writeBitmap(picture, sink, format);
        return sink.bytes();
    };
    // Longer than the head, so the head check sees only the first part.
    auto padded = [](FileBytes bytes) {
        bytes.resize(bytes.size() + kFileHeadBytes + 1000, 0);
        return bytes;
    };
    auto patched = [](FileBytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    const FileBytes bmp = encoded(SaveFormat::Bmp), png = encoded(SaveFormat::Png), gif = encoded(SaveFormat::Gif),
                    jpg = encoded(SaveFormat::Jpeg);
    FileBytes emf(88, 0);
    emf[0] = 1; // EMR_HEADER
    emf[4] = 0x58; // 88 bytes of header
    emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F'; // signature
    emf[32] = emf[36] = 100; // a frame of 1 x 1 mm
    // Headers longer than the head: one within a padded file, one past its end.
    FileBytes emfLongHeader = emf, emfHeaderPastTheEnd = emf;
    emfLongHeader[6] = 0x01; // 65624 bytes
    emfHeaderPastTheEnd[6] = 0x02; // 131160 bytes
    const FileBytes icon = { 0, 0, 1, 0, 1, 0 };
    struct Case {
        const char* name;
        const char* extension;
        FileBytes bytes;
    };
    const Case cases[] = {
        { "bmp", "bmp", padded(bmp) },
        { "bmp without BM", "bmp", padded(patched(bmp, 0, 'X')) },
        { "bmp with planes 2", "bmp", padded(patched(bmp, 26, 2)) },
        { "bmp with bit count 7", "bmp", padded(patched(bmp, 28, 7)) },
        { "png", "png", padded(png) },
        { "png with a damaged signature", "png", padded(patched(png, 1, 'Q')) },
        { "png with colour type 1", "png", padded(patched(png, 25, 1)) },
        { "gif", "gif", padded(gif) },
        { "gif without GIF", "gif", padded(patched(gif, 2, 'X')) },
        { "jpg", "jpg", padded(jpg) },
        { "jpg without SOI", "jpg", padded(patched(jpg, 1, 0xD9)) },
        { "emf", "emf", padded(emf) },
        { "emf whose header is longer than the head", "emf", padded(emfLongHeader) },
        { "emf whose header runs past the file", "emf", padded(emfHeaderPastTheEnd) },
        { "wmf of zeros", "wmf", padded({}) },
        { "icon directory longer than the head", "ico", padded(patched(icon, 5, 0x10)) },
        { "icon directory past the file", "ico", padded(patched(icon, 5, 0x20)) },
        { "icon of type 2", "ico", padded(patched(icon, 2, 2)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / (std::string("file.") + c.extension);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        EXPECT_EQ(outcomeOf([&] { (void)loadPictureFile(path.string()); }),
            outcomeOf([&] { (void)loaderFor(c.extension)(c.bytes); }));
    }
}

// ---------------------------------------------------------------------------
// The registry's head readers: the size a file declares, from its first bytes

namespace quill::test {
namespace {

    TEST(FormatHeadSize, ReadsTheDeclaredSizeOfEveryFormatWritten)
    {
        const TBitmap picture = noisyPicture(13, 7);
        for (const SaveFormatEntry& entry : saveFormats()) {
            SCOPED_TRACE(entry.name);
            VectorSink sink;
            writeBitmap(picture, sink, entry.format);
            const FormatEntry* format = findFormat(std::string("a") + entry.extension);
            ASSERT_NE(format, nullptr);
            ASSERT_NE(format->headSize, nullptr);
            const std::vector<std::uint8_t>& bytes = sink.bytes();
            std::optional<PictureSize> size = format->headSize(bytes.data(), bytes.size());
            ASSERT_TRUE(size);
            EXPECT_EQ(size->width, 13);
            EXPECT_EQ(size->height, 7);
            // Cut before the size: nothing is claimed.
            EXPECT_FALSE(format->headSize(bytes.data(), 9));
        }
    }

    TEST(FormatHeadSize, ReadsTheHeadersThatDeclareOtherwise)
    {
        auto le32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
        };
        // A top-down bitmap declares a negative height.
        std::vector<std::uint8_t> topDown(54, 0);
        topDown[0] = 'B';
        topDown[1] = 'M';
        le32(topDown, 14, 40);
        le32(topDown, 18, 300);
        le32(topDown, 22, std::uint32_t(-200));
        // An OS/2 bitmap header holds 16-bit sizes.
        std::vector<std::uint8_t> os2(26, 0);
        os2[0] = 'B';
        os2[1] = 'M';
        le32(os2, 14, 12);
        os2[18] = 0x34, os2[19] = 0x12, os2[20] = 0x05;
        // An icon declares its largest image; 0 stands for 256.
        std::vector<std::uint8_t> icon = { 0, 0, 1, 0, 3, 0 };
        for (int side : { 16, 0, 48 }) {
            std::vector<std::uint8_t> entry(16, 0);
            entry[0] = entry[1] = std::uint8_t(side);
            icon.insert(icon.end(), entry.begin(), entry.end());
        }
        struct Case {
            const char* name;
            HeadSize read;
            std::vector<std::uint8_t> bytes;
            std::int64_t width, height;
        };
        const Case cases[] = {
            { "top-down bitmap", bitmapHeadSize, topDown, 300, 200 },
            { "OS/2 bitmap", bitmapHeadSize, os2, 0x1234, 5 },
            { "icon", iconHeadSize, icon, 256, 256 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::optional<PictureSize> size = c.read(c.bytes.data(), c.bytes.size());
            ASSERT_TRUE(size);
            EXPECT_EQ(size->width, c.width);
            EXPECT_EQ(size->height, c.height);
        }
        // Another format's bytes declare nothing.
        EXPECT_FALSE(pngHeadSize(topDown.data(), topDown.size()));
        EXPECT_FALSE(jpegHeadSize(icon.data(), icon.size()));
    }

} // namespace
} // namespace quill::test
