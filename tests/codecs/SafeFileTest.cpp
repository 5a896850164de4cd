/*
 * Tests for saving bitmaps through the writer that replaces a destination file in one step,
 * checking the saved bytes, the folder listing and the mode, owner, ACL and user attributes of the
 * result. Each test works in its own folder made by SetUp with mkdtemp, plus a sibling scratch
 * folder where shell commands put their output. TearDown removes both folders and turns off the
 * named-temporary-file setting that some tests switch on. Tests that must kill a save or limit
 * file sizes fork a child and learn its progress through a pipe. The ACL tests drive setfacl and
 * getfacl through the shell and skip themselves when these cannot work.
 */
#include "codecs/SafeFile.h"

#include "codecs/SaveFormats.h"
#include "pixel/Errors.h"
#include "support/Bitmaps.h"
#include "support/Fixtures.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quill {
namespace {
    using namespace quill::test;
    namespace fs = std::filesystem;

    // Every test gets an empty dir_, so entries() can require that exactly the expected names
    // exist and that no temporary file was left.
    class SafeFile : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // mkdtemp replaces the trailing six X characters in place, so the string's own buffer
            // is passed and afterwards holds the created path.
            std::string pattern = (fs::temp_directory_path() / "quill-safefile-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            dir_ = pattern;
            // The scratch folder sits beside dir_, not inside it, so shell output files never show
            // up in entries().
            scratch_ = dir_.string() + "-shell";
            fs::create_directory(scratch_);
        }
        void TearDown() override
        {
            // Reset here too, so a test that stops early on a failed assertion cannot carry
            // named-only mode into the next test.
            useNamedTemporaryFilesOnly(false);
            fs::remove_all(dir_);
            fs::remove_all(scratch_);
        }

        // Runs a command line; its output, and the reason when it failed.
        test::ShellRun run(const std::string& commandLine) { return test::runShell(commandLine, scratch_); }

        // The access ACL of path as getfacl prints it (ids as numbers, no header).
        std::string aclOf(const fs::path& path)
        {
            // The text is compared before and after a save, so numeric ids keep it the same
            // whatever users the system knows.
            return run("getfacl --numeric --omit-header " + test::shellQuote(path.string())).out;
        }

        // Empty when ACLs can be set in the test folder, else why not.
        std::string aclsUnavailable()
        {
            // With && the command stops at the first tool that command -v cannot find, so any
            // nonzero status means one of the two is missing.
            if (run("command -v setfacl && command -v getfacl").status != 0)
                return "setfacl and getfacl are not installed (Debian package acl)";
            // A throwaway file tests whether this file system accepts an entry for an arbitrary
            // numeric user; it is removed before returning, so it never appears in entries().
            fs::path probe = dir_ / "acl-probe";
            writeText(probe, "");
            test::ShellRun r = run("setfacl -m u:12345:r " + test::shellQuote(probe.string()));
            fs::remove(probe);
            return r.status == 0 ? std::string() : "no ACLs on the file system of " + dir_.string() + ": " + r.err;
        }

        // directory_iterator skips "." and "..", and a set makes the comparison independent of
        // listing order.
        std::set<std::string> entries() const
        {
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(dir_))
                names.insert(e.path().filename().string());
            return names;
        }

        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the next step.
        void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

        // The reference bytes: the same encoder writing into memory, which a saved file must match
        // byte for byte.
        std::vector<std::uint8_t> encoded(const TBitmap& pic, SaveFormat format)
        {
            VectorSink sink;
            writeBitmap(pic, sink, format);
            return sink.bytes();
        }

        fs::path dir_;
        fs::path scratch_; // beside dir_: the shell's output files
    };

    // Every format is saved to the same path, so each pass after the first replaces the previous
    // file and must still leave out.img alone.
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
        // With umask 027 a new file gets 0666 & ~027 = 0640.
        mode_t old = ::umask(027);
        TBitmap pic = smoothPicture(4, 4);
        fs::path fresh = dir_ / "fresh.bmp";
        saveBitmapFile(pic, fresh.string(), SaveFormat::Bmp);
        ::umask(old);
        struct stat st { };
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);

        fs::path kept = dir_ / "kept.bmp";
        writeText(kept, "old");
        // 0604 differs from what a new file would get, so finding it after the save shows the mode
        // was taken from the replaced file.
        ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
        saveBitmapFile(pic, kept.string(), SaveFormat::Bmp);
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_EQ(readFileBytes(kept), encoded(pic, SaveFormat::Bmp));
    }

    // The writer's temporary file has no name until commit, where the folder's file
    // system allows: a save killed part way leaves nothing behind.
    TEST_F(SafeFile, KilledSaveLeavesTheOldFileAndNothingElse)
    {
        // Opening the folder itself with O_TMPFILE makes an unnamed file; when that fails, the
        // file system or kernel has no such files and the test is skipped.
        int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (probe < 0)
            GTEST_SKIP() << "no unnamed files here: " << std::strerror(errno);
        ::close(probe);

        fs::path p = dir_ / "photo.png";
        writeText(p, "old contents");
        const auto before = readFileBytes(p);
        // The child writes one byte here once its data is written, so the parent inspects the
        // folder while the save is still in progress.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Several megabytes reach the file, then the save waits to be killed.
            ::close(ready[0]);
            try {
                writeFileSafely(p.string(), [&](ByteSink& out) {
                    // A 1 MiB block of 0xA5 written eight times puts 8 MiB into the temporary
                    // file.
                    std::vector<std::uint8_t> block(std::size_t(1) << 20, 0xA5);
                    for (int i = 0; i < 8; ++i)
                        out.write(block.data(), block.size());
                    char c = 'w';
                    (void)!::write(ready[1], &c, 1);
                    // pause returns only when a caught signal arrives, so in practice the child
                    // waits until SIGKILL ends it.
                    for (;;)
                        ::pause();
                });
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char c = 0;
        // read blocks until the child's byte arrives; a result of 0 would mean the pipe closed
        // without the child reaching that point.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(entries(), (std::set<std::string> { "photo.png" })); // nothing visible while writing
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WIFSIGNALED tells the kill apart from the child leaving through the catch block and
        // _exit(1).
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(readFileBytes(p), before);
        EXPECT_EQ(entries(), (std::set<std::string> { "photo.png" }));
    }

    // Where the file system has no unnamed files: a named temporary file beside the
    // destination, with the same modes and the same result.
    TEST_F(SafeFile, NamedTemporaryFileWhereUnnamedOnesAreMissing)
    {
        // The guard restores unnamed files even when an ASSERT leaves the test early.
        struct NamedOnly {
            NamedOnly() { useNamedTemporaryFilesOnly(true); }
            ~NamedOnly() { useNamedTemporaryFilesOnly(false); }
        } namedOnly;
        TBitmap pic = smoothPicture(6, 5);
        fs::path fresh = dir_ / "fresh.gif";
        // The umask must be in force when the writer is constructed, because the temporary file is
        // created there; it is restored right after.
        mode_t oldMask = ::umask(027);
        {
            SafeFileWriter writer(fresh.string());
            ::umask(oldMask);
            const std::string temp = writer.temporaryPath();
            // rfind with position 0 is a starts-with test: the temporary file lies in the same
            // folder and is named with a dot, the destination's name, a dot and a suffix.
            EXPECT_EQ(temp.rfind((dir_ / ".fresh.gif.").string(), 0), 0u) << temp;
            // Before commit only the temporary file exists; the destination has not been created
            // yet.
            EXPECT_EQ(entries(), (std::set<std::string> { fs::path(temp).filename().string() }));
            writeBitmap(pic, writer, SaveFormat::Gif);
            writer.commit();
        }
        ::umask(oldMask);
        EXPECT_EQ(readFileBytes(fresh), encoded(pic, SaveFormat::Gif));
        struct stat st { };
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u); // 0666 less the umask, as any new file

        // The second save goes through saveBitmapFile while named-only mode is still on, so the
        // named path must also copy an existing file's mode.
        ASSERT_EQ(::chmod(fresh.c_str(), 0604), 0);
        saveBitmapFile(pic, fresh.string(), SaveFormat::Png);
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_EQ(readFileBytes(fresh), encoded(pic, SaveFormat::Png));
        // The file keeps the name fresh.gif while holding PNG bytes: the format comes from the
        // argument, not the extension.
        EXPECT_EQ(entries(), (std::set<std::string> { "fresh.gif" }));
    }

    // Root replacing another user's file: the new file keeps that owner and group
    // (an ordinary user cannot give files away, so there is nothing to check).
    TEST_F(SafeFile, ReplacedFileKeepsItsOwnerAndGroupWhenRunAsRoot)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root may give a file to another user";
        TBitmap pic = smoothPicture(4, 3);
        // Each pass runs once with unnamed and once with named temporary files.
        for (bool namedOnly : { false, true }) {
            SCOPED_TRACE(namedOnly ? "named temporary file" : "unnamed temporary file");
            useNamedTemporaryFilesOnly(namedOnly);
            fs::path p = dir_ / "theirs.bmp";
            writeText(p, "old");
            // The ids need not belong to any existing user or group.
            ASSERT_EQ(::chown(p.c_str(), 4321, 8765), 0);
            // 02640 includes the setgid bit, which the new file must carry as well.
            ASSERT_EQ(::chmod(p.c_str(), 02640), 0);
            saveBitmapFile(pic, p.string(), SaveFormat::Bmp);
            useNamedTemporaryFilesOnly(false);
            struct stat st { };
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 8765u);
            EXPECT_EQ(st.st_mode & 07777, 02640u); // the mode survives the change of owner
            EXPECT_EQ(readFileBytes(p), encoded(pic, SaveFormat::Bmp));
            // Removed so the second pass starts again from a file holding "old".
            fs::remove(p);
        }
    }

    TEST_F(SafeFile, SymlinkAtTheDestinationIsReplacedNotFollowed)
    {
        fs::path target = dir_ / "target.txt";
        writeText(target, "precious");
        fs::path link = dir_ / "link.png";
        // The link points at a file whose contents must survive the save.
        fs::create_symlink(target, link);
        TBitmap pic = smoothPicture(5, 3);
        saveBitmapFile(pic, link.string(), SaveFormat::Png);
        // Putting the new file in place replaces the link itself rather than writing through it.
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
        // 65536 is one more than the GIF limit named in the expected message.
        const TBitmap wide = makePicture(65536, 1, [](int, int) { return Rgb { 1, 2, 3 }; });
        // The JPEG case expects the library's own numbered error text; the empty PNG case checks
        // only that an Exception is thrown.
        Case cases[] = {
            { "jpeg too wide", makePicture(65501, 1, [](int, int) { return Rgb {}; }), SaveFormat::Jpeg,
                "JPEG error #41" },
            { "gif too wide", wide, SaveFormat::Gif, "GIF images cannot be wider or higher than 65535 pixels" },
            { "png empty", TBitmap(), SaveFormat::Png, nullptr },
        };
        fs::path p = dir_ / "photo.jpg";
        writeText(p, "old contents");
        const auto before = readFileBytes(p);
        // Each case fails after the destination could be created, yet the old contents and a
        // listing holding only photo.jpg must remain.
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
        EXPECT_THROW(writeFileSafely(p.string(),
                         [](ByteSink& out) {
                             // These bytes reach the temporary file before the throw; they must be
                             // discarded, and the encoder's own exception type must come out, as
                             // EXPECT_THROW checks.
                             out.write("partial", 7);
                             throw std::runtime_error("encoder gave up");
                         }),
            std::runtime_error);
        EXPECT_EQ(readFileBytes(p), before);
        EXPECT_EQ(entries(), (std::set<std::string> { "photo.jpg" }));
    }

    // A file size limit (prlimit --fsize) is a write error with the usual
    // message, not the end of the process by SIGXFSZ, whose default action the
    // child keeps: the writer itself must turn it off.
    TEST_F(SafeFile, FileSizeLimitIsAWriteErrorNotASignal)
    {
        fs::path p = dir_ / "big.bmp";
        writeText(p, "old");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            // Set explicitly so the child does not inherit an ignored SIGXFSZ; with the default
            // action, only the writer's own handling keeps the child alive past the limit.
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit { };
            ::getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit changes, so an ordinary user may lower it; 100000 bytes is below
            // the bitmap's size, so a write fails part way with EFBIG.
            limit.rlim_cur = 100000;
            std::string message = "saved";
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                message = "setrlimit failed";
            } else {
                try {
                    saveBitmapFile(smoothPicture(300, 300), p.string(), SaveFormat::Bmp); // 360 kB
                } catch (const EWriteError& e) {
                    message = e.what();
                } catch (...) {
                    message = "another exception";
                }
            }
            (void)!::write(ends[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(ends[1]);
        std::string message;
        char buffer[512];
        // Reading stops at end of file, which comes once the child's _exit closes the last write
        // end; the parent has already closed its own copy.
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, std::size_t(n));
        ::close(ends[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // If the child died of a signal, the report names it.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(message, "Cannot write file \"" + p.string() + "\". " + std::strerror(EFBIG));
        // The three bytes of the old file are still there.
        EXPECT_EQ(readFileBytes(p), (std::vector<std::uint8_t> { 'o', 'l', 'd' }));
        EXPECT_EQ(entries(), (std::set<std::string> { "big.bmp" }));
    }

    // Replacing a file keeps who may read it: the named user of its ACL keeps
    // access, the owning group gains none (the mask is not turned into the
    // group's bits), and its user attributes stay.
    TEST_F(SafeFile, ReplacedFileKeepsItsAclAndAttributes)
    {
        if (std::string why = aclsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        TBitmap pic = smoothPicture(5, 4);
        for (bool namedOnly : { false, true }) {
            SCOPED_TRACE(namedOnly ? "named temporary file" : "unnamed temporary file");
            useNamedTemporaryFilesOnly(namedOnly);
            fs::path p = dir_ / "shared.png";
            writeText(p, "old");
            // With mode 0600 the group entry is ---; setfacl then adds the named user and sets the
            // mask to rw-, which is why stat later shows 0660.
            ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
            ASSERT_EQ(run("setfacl -m u:12345:rw " + test::shellQuote(p.string())).status, 0);
            // Some file systems refuse user attributes; then they are simply not checked.
            const bool userAttributes = ::setxattr(p.c_str(), "user.quill.note", "kept", 4, 0) == 0;
            const std::string before = aclOf(p);
            ASSERT_NE(before.find("group::---"), std::string::npos) << before;
            ASSERT_NE(before.find("mask::rw-"), std::string::npos) << before;

            saveBitmapFile(pic, p.string(), SaveFormat::Png);
            EXPECT_EQ(readFileBytes(p), encoded(pic, SaveFormat::Png));
            // The whole ACL text must match, named user and mask included.
            EXPECT_EQ(aclOf(p), before);
            struct stat st { };
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0660u) << "the group bits show the ACL's mask";
            if (userAttributes) {
                char value[16] = {};
                // getxattr returns the value's length, 4, without a terminator; the zeroed buffer
                // provides one for EXPECT_STREQ.
                EXPECT_EQ(::getxattr(p.c_str(), "user.quill.note", value, sizeof value), 4);
                EXPECT_STREQ(value, "kept");
            }
            EXPECT_EQ(entries(), (std::set<std::string> { "shared.png" }));
            fs::remove(p);
        }
    }

    // A new file gets what the folder's default ACL gives any new file; a
    // replaced file keeps its own rules, here none, whatever the folder's.
    TEST_F(SafeFile, FolderDefaultAclAppliesToNewFilesOnly)
    {
        if (std::string why = aclsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        TBitmap pic = smoothPicture(3, 3);
        fs::path kept = dir_ / "kept.png";
        writeText(kept, "old");
        ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
        // -d sets a default ACL on dir_ that files created there afterwards inherit.
        ASSERT_EQ(run("setfacl -d -m u:12345:rw " + test::shellQuote(dir_.string())).status, 0);
        for (bool namedOnly : { false, true }) {
            SCOPED_TRACE(namedOnly ? "named temporary file" : "unnamed temporary file");
            useNamedTemporaryFilesOnly(namedOnly);
            // A different name in each pass makes the second pass create a new file instead of
            // replacing the first.
            fs::path fresh = dir_ / (namedOnly ? "fresh-named.png" : "fresh.png");
            saveBitmapFile(pic, fresh.string(), SaveFormat::Png);
            const std::string acl = aclOf(fresh);
            // getfacl adds an effective-rights note after an entry the mask limits, so a line
            // ending right after rw- shows the full inherited rights.
            EXPECT_NE(acl.find("user:12345:rw-\n"), std::string::npos) << "inherited, not masked: " << acl;

            saveBitmapFile(pic, kept.string(), SaveFormat::Png);
            // kept had no ACL before, and the replacement must not take on the folder's default.
            EXPECT_EQ(aclOf(kept).find("user:12345"), std::string::npos) << aclOf(kept);
            struct stat st { };
            ASSERT_EQ(::stat(kept.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }

    TEST_F(SafeFile, UncreatableFileGivesTheCreateErrorWithTheFullPath)
    {
        writeText(dir_ / "plain", "x");
        fs::create_directory(dir_ / "folder");
        struct Case {
            fs::path path;
            // The errno the creation failure is expected to report.
            int err;
        } cases[] = {
            { dir_ / "missing" / "a.png", ENOENT }, { dir_ / "plain" / "a.png", ENOTDIR },
            { dir_ / "folder", EISDIR }, // the destination is a folder
        };
        TBitmap pic = smoothPicture(3, 3);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.string());
            try {
                saveBitmapFile(pic, c.path.string(), SaveFormat::Png);
                ADD_FAILURE() << "no error";
            } catch (const EFCreateError& e) {
                EXPECT_EQ(
                    std::string(e.what()), "Cannot create file \"" + c.path.string() + "\". " + std::strerror(c.err));
            }
            // Failing paths leave only the two entries the test made itself.
            EXPECT_EQ(entries(), (std::set<std::string> { "folder", "plain" }));
        }
    }

    TEST_F(SafeFile, RelativePathIsReportedAbsolute)
    {
        // The current folder is changed so that the relative path below resolves inside dir_.
        fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        std::string message;
        try {
            saveBitmapFile(smoothPicture(2, 2), "nowhere/x.bmp", SaveFormat::Bmp);
        } catch (const EFCreateError& e) {
            message = e.what();
        }
        // Restored before checking, so the rest of the run uses the original folder.
        fs::current_path(cwd);
        // The message shows the path made absolute against dir_, not the relative text that was
        // passed in.
        EXPECT_EQ(
            message, "Cannot create file \"" + (dir_ / "nowhere" / "x.bmp").string() + "\". " + std::strerror(ENOENT));
    }

} // namespace
} // namespace quill
