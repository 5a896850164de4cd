// readWholeFile: regular files only, nothing opened that could stream or block,
// and a file larger than the machine can hold refused before reading.
#include "codecs/Picture.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), contents.begin(),
            [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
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
