// The window program as the desktop meets it: its command line, and what
// `cmake --install` puts where (desktop entry, icons, AppStream metainfo),
// checked with the desktop's own validators when they are installed.
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // Every test gets its own folder from freshTestFolder in SetUp, and TearDown removes it with
    // everything in it, so the install prefix and anything the commands leave behind do not
    // outlive the test.
    class DesktopTest : public ::testing::Test {
    protected:
        void SetUp() override { dir = freshTestFolder("quill-desktop-"); }
        void TearDown() override { fs::remove_all(dir); }

        // Runs a shell command line, capturing both streams.
        ShellRun shell(const std::string& commandLine) const { return runShell(commandLine, dir); }

        // Asks the shell's `command -v` through std::system with both streams thrown away; only a
        // zero exit status, that is a found command, counts as having the tool.
        static bool haveTool(const std::string& name)
        {
            return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
        }

        fs::path dir;
    };

    TEST_F(DesktopTest, HelpAndVersionAnswerWithoutADisplayAndUnknownOptionsAreUsageErrors)
    {
        // A platform that cannot start: the answers must come before Qt does.
        const std::string window
            = "env DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=xcb " + shellQuote(QUILL_BINARY_DIR "/quillmere");
        ShellRun help = shell(window + " --help");
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 is a starts-with test, so the help text may go on after its usage
        // line but must begin with it.
        EXPECT_EQ(help.out.rfind("Usage: quillmere [FILE]\n", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        ShellRun version = shell(window + " --version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "quillmere 0.1\n");
        EXPECT_EQ(version.err, "");

        struct Case {
            std::string args;
            std::string reason;
        };
        // Each refused command line must exit with status 2, print nothing on standard output, and
        // start standard error with "quillmere: ", the reason, a blank line and the usage line;
        // "-platform" is refused like any other unknown option rather than handed on.
        for (const Case& c : { Case { "--bogus", "unknown option \"--bogus\"" },
                 Case { "-platform offscreen", "unknown option \"-platform\"" },
                 Case { "a.png b.png", "only one FILE can be opened, not \"a.png\" and \"b.png\"" } }) {
            SCOPED_TRACE(c.args);
            ShellRun r = shell(window + " " + c.args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("quillmere: " + c.reason + "\n\nUsage: quillmere [FILE]\n", 0), 0u) << r.err;
        }
    }

    TEST_F(DesktopTest, InstallPutsBinariesEntryIconsAndMetainfoInPlace)
    {
        fs::path prefix = dir / "prefix";
        // Installs the build tree into a prefix inside the test folder, so nothing outside it is
        // touched.
        ShellRun install = shell(shellQuote(QUILL_CMAKE_COMMAND) + " --install " + shellQuote(QUILL_BINARY_DIR)
            + " --prefix " + shellQuote(prefix.string()));
        ASSERT_EQ(install.status, 0) << install.err;

        // Only files are collected, as paths relative to the prefix, so the equality check below
        // fails on any extra file as well as on a missing one.
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(prefix))
            if (!entry.is_directory())
                files.insert(fs::relative(entry.path(), prefix).string());
        const std::string id = "org.example.quillmere";
        std::set<std::string> expected { "bin/quillmere", "bin/quillmere-cli", "share/applications/" + id + ".desktop",
            "share/metainfo/" + id + ".metainfo.xml", "share/icons/hicolor/scalable/apps/" + id + ".svg" };
        // Seven raster icon sizes, each in its own "NxN" folder, next to the one scalable SVG.
        const int sizes[] = { 16, 24, 32, 48, 64, 128, 256 };
        for (int size : sizes)
            expected.insert(
                "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + id + ".png");
        EXPECT_EQ(files, expected);

        for (const char* binary : { "bin/quillmere", "bin/quillmere-cli" }) {
            SCOPED_TRACE(binary);
            EXPECT_EQ(::access((prefix / binary).c_str(), X_OK), 0);
        }
        // The installed copy of the window program must itself run and give the same version line
        // as the build tree's copy.
        EXPECT_EQ(shell(shellQuote((prefix / "bin/quillmere").string()) + " --version").out, "quillmere 0.1\n");

        // Each PNG is the size its folder names (width and height from IHDR).
        for (int size : sizes) {
            // A PNG starts with an 8-byte signature whose bytes 1 to 3 read "PNG", then the IHDR
            // chunk's 4-byte length and 4-byte type, so the width sits at byte 16 and the height
            // at byte 20, which is why at least 24 bytes are needed.
            std::string png = readText(prefix / "share/icons/hicolor"
                / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (id + ".png"));
            ASSERT_GE(png.size(), 24u);
            // Reads four bytes most significant first, as PNG stores them: bytes 00 00 01 00 give
            // 256.
            auto be32 = [&png](std::size_t at) {
                return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16
                    | std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint32_t(std::uint8_t(png[at + 3]));
            };
            EXPECT_EQ(png.substr(1, 3), "PNG");
            EXPECT_EQ(be32(16), std::uint32_t(size));
            EXPECT_EQ(be32(20), std::uint32_t(size));
        }

        // The entry starts the window with the file and names the icon installed.
        std::string entry = readText(prefix / "share/applications" / (id + ".desktop"));
        // The newlines on both sides make each match a whole line, so a longer Exec or Icon value
        // does not pass.
        EXPECT_NE(entry.find("\nExec=quillmere %f\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos) << entry;
        std::string metainfo = readText(prefix / "share/metainfo" / (id + ".metainfo.xml"));
        EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"), std::string::npos);
        EXPECT_NE(metainfo.find("docs/screenshot.png</image>"), std::string::npos);

        // A missing validator only prints a note and the test still passes; it is not skipped.
        if (haveTool("desktop-file-validate")) {
            ShellRun r = shell(
                "desktop-file-validate " + shellQuote((prefix / "share/applications" / (id + ".desktop")).string()));
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        } else {
            std::printf("desktop-file-validate is not installed (Debian: desktop-file-utils); not run\n");
        }
        if (haveTool("appstreamcli")) {
            ShellRun r = shell("appstreamcli validate --no-net "
                + shellQuote((prefix / "share/metainfo" / (id + ".metainfo.xml")).string()));
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        } else {
            std::printf("appstreamcli is not installed (Debian: appstream); not run\n");
        }
    }

} // namespace
} // namespace quill::test
