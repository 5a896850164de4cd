#include "codecs/SafeFile.h"

#include "WriterTestSupport.h"
#include "codecs/SaveFormats.h"
#include "pixel/Errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill {
namespace {
    using namespace quill::testing;
    namespace fs = std::filesystem;

    class SafeFile : public ::testing::Test {
    protected:
        void SetUp() override
        {
            std::string pattern = (fs::temp_directory_path() / "quill-safefile-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            dir_ = pattern;
        }
        void TearDown() override { fs::remove_all(dir_); }

        std::set<std::string> entries() const
        {
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(dir_))
                names.insert(e.path().filename().string());
            return names;
        }

        void writeText(const fs::path& p, const std::string& text)
        {
            std::ofstream(p, std::ios::binary) << text;
        }

        std::vector<std::uint8_t> encoded(const TBitmap& pic, SaveFormat format)
        {
            VectorSink sink;
            writeBitmap(pic, sink, format);
            return sink.bytes();
        }

        fs::path dir_;
    };

    TEST_F(SafeFile, EachFormatLandsWholeAndAlone)
    {
        TBitmap pic = smoothPicture(37, 21);
        const SaveFormat formats[] = { SaveFormat::Jpeg, SaveFormat::Gif, SaveFormat::Png, SaveFormat::Bmp };
        for (SaveFormat f : formats) {
            SCOPED_TRACE(int(f));
            fs::path p = dir_ / "out.img";
            saveBitmapFile(pic, p.string(), f);
            EXPECT_EQ(readFileBytes(p), encoded(pic, f));
            EXPECT_EQ(entries(), (std::set<std::string> { "out.img" }));
        }
    }

    TEST_F(SafeFile, NewFileTakesTheUmaskAndAReplacedFileKeepsItsMode)
    {
        mode_t old = ::umask(027);
        TBitmap pic = smoothPicture(4, 4);
        fs::path fresh = dir_ / "fresh.bmp";
        saveBitmapFile(pic, fresh.string(), SaveFormat::Bmp);
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);

        fs::path kept = dir_ / "kept.bmp";
        writeText(kept, "old");
        ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
        saveBitmapFile(pic, kept.string(), SaveFormat::Bmp);
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_EQ(readFileBytes(kept), encoded(pic, SaveFormat::Bmp));
    }

    TEST_F(SafeFile, SymlinkAtTheDestinationIsReplacedNotFollowed)
    {
        fs::path target = dir_ / "target.txt";
        writeText(target, "precious");
        fs::path link = dir_ / "link.png";
        fs::create_symlink(target, link);
        TBitmap pic = smoothPicture(5, 3);
        saveBitmapFile(pic, link.string(), SaveFormat::Png);
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(readFileBytes(link), encoded(pic, SaveFormat::Png));
        std::vector<std::uint8_t> precious = { 'p', 'r', 'e', 'c', 'i', 'o', 'u', 's' };
        EXPECT_EQ(readFileBytes(target), precious);
    }

    // Every failure after the file could be created leaves the old file as it was
    // and nothing else behind.
    TEST_F(SafeFile, FailedSaveLeavesTheOldFileAndNoLitter)
    {
        struct Case {
            const char* name;
            TBitmap picture;
            SaveFormat format;
            const char* message; // nullptr: only the class is checked
        };
        const TBitmap wide = makePicture(65536, 1, [](int, int) { return Rgb { 1, 2, 3 }; });
        Case cases[] = {
            { "jpeg too wide", makePicture(65501, 1, [](int, int) { return Rgb {}; }), SaveFormat::Jpeg,
                "JPEG error #41" },
            { "gif too wide", wide, SaveFormat::Gif, "GIF images cannot be wider or higher than 65535 pixels" },
            { "png empty", TBitmap(), SaveFormat::Png, nullptr },
        };
        fs::path p = dir_ / "photo.jpg";
        writeText(p, "old contents");
        const auto before = readFileBytes(p);
        for (Case& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                saveBitmapFile(c.picture, p.string(), c.format);
                ADD_FAILURE() << "no error";
            } catch (const Exception& e) {
                if (c.message) {
                    EXPECT_STREQ(e.what(), c.message);
                }
            }
            EXPECT_EQ(readFileBytes(p), before);
            EXPECT_EQ(entries(), (std::set<std::string> { "photo.jpg" }));
        }

        // An exception from the encoding code itself.
        EXPECT_THROW(writeFileSafely(p.string(), [](ByteSink& out) {
            out.write("partial", 7);
            throw std::runtime_error("encoder gave up");
        }),
            std::runtime_error);
        EXPECT_EQ(readFileBytes(p), before);
        EXPECT_EQ(entries(), (std::set<std::string> { "photo.jpg" }));
    }

    TEST_F(SafeFile, WriteErrorNamesTheFileAndLeavesTheOldOne)
    {
        // A file size limit makes writes fail with EFBIG, for root as well.
        fs::path p = dir_ / "big.bmp";
        writeText(p, "old");
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 1000;
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        try {
            saveBitmapFile(smoothPicture(64, 64), p.string(), SaveFormat::Bmp);
        } catch (const EWriteError& e) {
            message = e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(message, "Cannot write file \"" + p.string() + "\". " + std::strerror(EFBIG));
        EXPECT_EQ(readFileBytes(p), (std::vector<std::uint8_t> { 'o', 'l', 'd' }));
        EXPECT_EQ(entries(), (std::set<std::string> { "big.bmp" }));
    }

    TEST_F(SafeFile, UncreatableFileGivesTheCreateErrorWithTheFullPath)
    {
        writeText(dir_ / "plain", "x");
        fs::create_directory(dir_ / "folder");
        struct Case {
            fs::path path;
            int err;
        } cases[] = {
            { dir_ / "missing" / "a.png", ENOENT },
            { dir_ / "plain" / "a.png", ENOTDIR },
            { dir_ / "folder", EISDIR }, // the destination is a folder
        };
        TBitmap pic = smoothPicture(3, 3);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.string());
            try {
                saveBitmapFile(pic, c.path.string(), SaveFormat::Png);
                ADD_FAILURE() << "no error";
            } catch (const EFCreateError& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + c.path.string() + "\". " + std::strerror(c.err));
            }
            EXPECT_EQ(entries(), (std::set<std::string> { "folder", "plain" }));
        }
    }

    TEST_F(SafeFile, RelativePathIsReportedAbsolute)
    {
        fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        std::string message;
        try {
            saveBitmapFile(smoothPicture(2, 2), "nowhere/x.bmp", SaveFormat::Bmp);
        } catch (const EFCreateError& e) {
            message = e.what();
        }
        fs::current_path(cwd);
        EXPECT_EQ(message, "Cannot create file \"" + (dir_ / "nowhere" / "x.bmp").string() + "\". " + std::strerror(ENOENT));
    }

} // namespace
} // namespace quill
