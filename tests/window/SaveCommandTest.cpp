// Save As: the filter entry decides format and extension, the overwrite
// question, the shown size written, and what a failure leaves.
#include "CommandTestSupport.h"

#include "support/Fixtures.h"

#include <QDir>

#include <filesystem>

namespace quill::test {
namespace {

    // The format a file's first bytes announce.
    std::string magicOf(const std::string& path)
    {
        std::vector<std::uint8_t> b = readFileBytes(path);
        auto starts = [&b](std::initializer_list<std::uint8_t> m) {
            return b.size() >= m.size() && std::equal(m.begin(), m.end(), b.begin());
        };
        if (starts({ 0xFF, 0xD8, 0xFF }))
            return "JPEG";
        if (starts({ 0x89, 'P', 'N', 'G' }))
            return "PNG";
        if (starts({ 'G', 'I', 'F', '8', '7', 'a' }))
            return "GIF";
        if (starts({ 'B', 'M' }))
            return "BMP";
        return b.empty() ? "missing" : "unknown";
    }

    using SaveCommandTest = CommandTest;

    TEST_F(SaveCommandTest, FilterEntryDecidesFormatAndExtension)
    {
        openPicture(20, 10);
        struct Case {
            const char* typed;
            int entry;
            const char* written;
            const char* format;
        };
        const Case cases[] = {
            { "photo.png", 1, "photo.jpg", "JPEG" },
            { "photo", 1, "photo.jpg", "JPEG" },
            { "photo.jpeg", 1, "photo.jpg", "JPEG" },
            { "photo.JPG", 1, "photo.JPG", "JPEG" },
            { "photo.jpg", 2, "photo.gif", "GIF" },
            { "photo.Png", 3, "photo.Png", "PNG" },
            { "photo.tar.gz", 4, "photo.tar.bmp", "BMP" },
        };
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            std::string folder = path("case" + std::to_string(n++));
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            dialogs.queueSave(FileAnswer { folder + "/" + c.typed, c.entry });
            form->SaveButton->click();
            EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
            EXPECT_EQ(folderListing(folder), std::vector<std::string> { c.written });
            EXPECT_EQ(magicOf(folder + "/" + c.written), c.format);
            // The dialog keeps the corrected name and the entry for next time.
            EXPECT_EQ(form->SavePictureDialog.FileName, folder + "/" + c.written);
            EXPECT_EQ(form->SavePictureDialog.FilterIndex, c.entry);
        }
    }

    TEST_F(SaveCommandTest, WritesTheShownSizeAndLeavesTheViewAlone)
    {
        openPicture(40, 30);
        form->ZoomTrackBar->SetPosition(100);
        select(5, 5, 30, 20);
        std::string file = path("shown.bmp");
        dialogs.queueSave(FileAnswer { file, 4 });
        form->SaveButton->click();
        ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});

        // 32-bit bottom-up BMP of the 80 x 60 view; at twice the size every target
        // pixel lies within one source pixel, so it keeps that pixel's colour.
        std::vector<std::uint8_t> b = readFileBytes(file);
        ASSERT_EQ(b.size(), 54u + 80u * 60u * 4u);
        auto at32 = [&b](std::size_t i) { return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | unsigned(b[i + 3]) << 24; };
        EXPECT_EQ(at32(18), 80u);
        EXPECT_EQ(at32(22), 60u);
        for (auto [x, y] : { std::pair { 0, 0 }, { 1, 0 }, { 9, 4 }, { 79, 59 }, { 42, 17 } }) {
            std::size_t at = 54 + (std::size_t(59 - y) * 80 + x) * 4;
            TColor shown = sourceColor(x / 2, y / 2);
            EXPECT_EQ(b[at], blueOf(shown)) << x << "," << y;
            EXPECT_EQ(b[at + 1], greenOf(shown)) << x << "," << y;
            EXPECT_EQ(b[at + 2], redOf(shown)) << x << "," << y;
            EXPECT_EQ(b[at + 3], 0) << x << "," << y;
        }
        // Saving changes neither the picture, the zoom nor the selection.
        EXPECT_EQ(form->Image->Width(), 80);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 100);
        EXPECT_TRUE(form->SelectBevel->Visible());
        // The title names the file saved, the selection still after it.
        EXPECT_EQ(
            form->windowTitle(), QStringLiteral("shown.bmp \u2014 Quillmere  (top: 6 left: 6 width: 23 height: 13)"));
        // The hourglass was shown once, for the resampling only.
        EXPECT_EQ(dialogs.hourglassCount(), 1);
        expectCleanedUp();
    }

    TEST_F(SaveCommandTest, AsksBeforeReplacingAFileAndNoKeepsIt)
    {
        openPicture(20, 10);
        std::string file = path("photo.JPG");
        std::ofstream(file) << "old";

        dialogs.queueSave(FileAnswer { file, 1 });
        dialogs.queueMessageBox(MessageResult::No);
        form->SaveButton->click();
        ASSERT_EQ(dialogs.log().size(), 3u); // open, save, question
        const DialogRecord& question = dialogs.log().back();
        EXPECT_EQ(question.kind, DialogRecord::MessageBox);
        EXPECT_EQ(question.text, "\"photo.JPG\" already exists. Do you want to replace it?");
        EXPECT_EQ(question.caption, "Save As");
        EXPECT_EQ(question.buttons, MessageButtons::YesNo);
        EXPECT_EQ(question.icon, MessageIcon::Question);
        EXPECT_EQ(readFileBytes(file), (std::vector<std::uint8_t> { 'o', 'l', 'd' }));
        EXPECT_EQ(dialogs.hourglassCount(), 0);

        // Nothing was saved: the next Save As starts at the picture's own file
        // again, as a BMP; Yes replaces the file.
        dialogs.queueSave(FileAnswer { file, 1 });
        dialogs.queueMessageBox(MessageResult::Yes);
        form->SaveButton->click();
        const DialogRecord& second = dialogs.log()[3];
        EXPECT_EQ(second.kind, DialogRecord::Save);
        EXPECT_EQ(second.value, path("picture.bmp"));
        EXPECT_EQ(second.filterIndex, 4);
        EXPECT_EQ(second.text,
            "JPEG Image File (*.jpg)|*.jpg|GIF Image (*.gif)|*.gif|"
            "Portable Network Graphics (*.png)|*.png|Bitmaps (*.bmp)|*.bmp|WebP Image (*.webp)|*.webp|AVIF Image "
            "(*.avif)|*.avif");
        EXPECT_EQ(magicOf(file), "JPEG");
        EXPECT_EQ(folderListing(dir.path().toStdString()), (std::vector<std::string> { "photo.JPG", "picture.bmp" }));
    }

    TEST_F(SaveCommandTest, WithoutAPictureOrOnCancelNothingHappens)
    {
        // Before any picture: not even the dialog.
        form->SaveButton->click();
        EXPECT_TRUE(dialogs.log().empty());

        // After a failed open: still nothing.
        dialogs.queueOpen(FileAnswer { path("missing.bmp"), 0 });
        form->OpenButton->click();
        dialogs.clearLog();
        form->SaveButton->click();
        EXPECT_TRUE(dialogs.log().empty());

        // A cancelled dialog writes nothing; the dialog started at the picture.
        openPicture(20, 10);
        dialogs.queueSave(std::nullopt);
        form->SaveButton->click();
        EXPECT_EQ(folderListing(dir.path().toStdString()), std::vector<std::string> { "picture.bmp" });
        EXPECT_EQ(form->SavePictureDialog.FileName, path("picture.bmp"));
        EXPECT_EQ(form->SavePictureDialog.FilterIndex, 4);
    }

    TEST_F(SaveCommandTest, FailuresReachTheErrorBoxAndLeaveTheOldFile)
    {
        openPicture(20, 10);
        // A folder that does not exist.
        std::string nowhere = path("no-such-folder/photo.png");
        dialogs.queueSave(FileAnswer { nowhere, 3 });
        form->SaveButton->click();
        EXPECT_EQ(dialogs.errors(),
            std::vector<std::string> { "Cannot create file \"" + nowhere + "\". No such file or directory." });
        expectCleanedUp();

        // JPEG refuses a side over 65500 pixels; the existing file stays as it was.
        std::string file = path("wide.jpg");
        std::ofstream(file) << "old";
        form->KeepRatioCheckBox->setChecked(false);
        form->WidthSpinEdit->SetText(QStringLiteral("65501"));
        form->HeightSpinEdit->SetText(QStringLiteral("1"));
        ASSERT_EQ(form->Image->Width(), 65501);
        dialogs.clearLog();
        dialogs.queueSave(FileAnswer { file, 1 });
        dialogs.queueMessageBox(MessageResult::Yes);
        form->SaveButton->click();
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> { "JPEG error #41." });
        EXPECT_EQ(readFileBytes(file), (std::vector<std::uint8_t> { 'o', 'l', 'd' }));
        expectCleanedUp();

        // A picture that cannot become a bitmap: nothing is written.
        writeIcon(path("icon.ico"));
        dialogs.queueOpen(FileAnswer { path("icon.ico"), 0 });
        form->OpenButton->click();
        dialogs.clearLog();
        dialogs.queueSave(FileAnswer { path("icon.png"), 3 });
        form->SaveButton->click();
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> { "Cannot assign a TIcon to a TBitmap." });
        EXPECT_FALSE(std::filesystem::exists(path("icon.png")));
        expectCleanedUp();
    }

} // namespace
} // namespace quill::test
