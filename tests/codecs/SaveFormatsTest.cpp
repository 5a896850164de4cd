// The table of formats written: the names it answers to, the dialog's filter
// and the words of the command line, and that each column tells the truth
// about the encoder it describes; and a JPEG written from rows made on request.
#include "codecs/SaveFormats.h"
#include "codecs/Metadata.h"

#include "ExifBuilder.h"
#include "pixel/Parallel.h"
#include "support/Bitmaps.h"
#include "support/Fixtures.h"
#include "support/ShellRun.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    TEST(SaveFormatTable, NamesOneFormatPerExtensionOrWordAndTheDialogFilter)
    {
        struct Case {
            const char* name;
            const SaveFormatEntry* expected;
        };
        const Case fileNames[] = {
            { "a.jpg", &saveFormatEntry(SaveFormat::Jpeg) },
            { "a.JPEG", &saveFormatEntry(SaveFormat::Jpeg) },
            { "dir.png/a.Gif", &saveFormatEntry(SaveFormat::Gif) },
            { "a.PNG", &saveFormatEntry(SaveFormat::Png) },
            { "a.bmp", &saveFormatEntry(SaveFormat::Bmp) },
            { "a.WebP", &saveFormatEntry(SaveFormat::Webp) },
            { "a.avif", &saveFormatEntry(SaveFormat::Avif) },
            { "a.heic", nullptr }, // read, never written
            { "a.tif", nullptr },
            { "a.png/b", nullptr },
            { "a.", nullptr },
        };
        for (const Case& c : fileNames)
            EXPECT_EQ(saveFormatForFileName(c.name), c.expected) << c.name;
        const Case words[] = {
            { "jpg", &saveFormatEntry(SaveFormat::Jpeg) },
            { "JPEG", &saveFormatEntry(SaveFormat::Jpeg) },
            { "gif", &saveFormatEntry(SaveFormat::Gif) },
            { "Png", &saveFormatEntry(SaveFormat::Png) },
            { "bmp", &saveFormatEntry(SaveFormat::Bmp) },
            { ".png", nullptr },
            { "a/png", nullptr },
            { "x.bmp", nullptr },
            { "", nullptr },
            { "tiff", nullptr },
        };
        for (const Case& c : words)
            EXPECT_EQ(saveFormatForWord(c.name), c.expected) << c.name;

        EXPECT_EQ(saveDialogFilter(),
            "JPEG Image File (*.jpg)|*.jpg|GIF Image (*.gif)|*.gif|"
            "Portable Network Graphics (*.png)|*.png|Bitmaps (*.bmp)|*.bmp|"
            "WebP Image (*.webp)|*.webp|AVIF Image (*.avif)|*.avif");
        EXPECT_EQ(saveFormatWords(" or "), "jpg, gif, png, bmp, webp or avif");
        EXPECT_EQ(saveFormatWord(SaveFormat::Png), "png");
    }

    // A column that lies sends the command line's options where they do nothing,
    // or drops them where they count.
    TEST(SaveFormatTable, QualityAndMetadataColumnsSayWhatTheEncodersDo)
    {
        const TBitmap picture = noisyPicture(40, 30);
        const ImageMetadata metadata { {}, iccProfile(900) };
        auto encode = [&](SaveFormat format, const SaveOptions& options) {
            VectorSink sink;
            writeBitmap(picture, sink, format, options);
            return sink.bytes();
        };
        for (const SaveFormatEntry& entry : saveFormats()) {
            SCOPED_TRACE(entry.name);
            const std::vector<std::uint8_t> plain = encode(entry.format, {});
            SaveOptions otherQuality;
            otherQuality.jpegQuality = otherQuality.webpQuality = otherQuality.avifQuality = 40;
            EXPECT_EQ(encode(entry.format, otherQuality) != plain, entry.takesQuality);
            SaveOptions withMetadata;
            withMetadata.metadata = &metadata;
            EXPECT_EQ(encode(entry.format, withMetadata) != plain, entry.carriesMetadata);
        }
    }

    // The thread setting (QUILL_THREADS) reaches every encoder that can use a
    // second thread: the same bytes on one thread as on two, and on one no
    // thread started at all.
    TEST(SaveFormatTable, EveryEncoderGivesTheSameBytesOnOneThreadAndStartsNoThreadThere)
    {
        // Large enough for GIF colour counting in bands and its coder, the JPEG
        // band pipeline, two PNG deflate slices.
        const TBitmap picture = smoothPicture(1700, 1700);
        for (const SaveFormatEntry& entry : saveFormats()) {
            SCOPED_TRACE(entry.name);
            auto saved = [&] {
                VectorSink sink;
                writeBitmap(picture, sink, entry.format);
                return sink.bytes();
            };
            std::vector<std::uint8_t> onTwo, onOne;
            {
                ThreadCapSetting two(2);
                onTwo = saved();
            }
            {
                ThreadCapSetting one(1);
                const std::uint64_t before = threadsStarted();
                onOne = saved();
                EXPECT_EQ(threadsStarted(), before) << "a thread started on QUILL_THREADS=1";
            }
            ASSERT_GT(onTwo.size(), 1000u);
            EXPECT_TRUE(onOne == onTwo);
        }
    }

    TEST(SaveJpegRows, RowsMadeOnRequestGiveTheBitmapsFileAndAFailureWritesNothing)
    {
        const std::filesystem::path dir = freshTestFolder("quill-jpeg-rows-");
        SaveOptions options;
        options.jpegQuality = 75;
        // Below and above the size where the coefficients are made by our own
        // code rather than libjpeg's.
        for (const auto& [width, height] : { std::pair { 250, 160 }, std::pair { 403, 301 } }) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            const TBitmap picture = noisyPicture(width, height);
            const std::string whole = (dir / "whole.jpg").string(), made = (dir / "made.jpg").string();
            saveBitmapFile(picture, whole, SaveFormat::Jpeg, options);
            // Rows handed out from a ring of 32, as a streamed save hands them.
            TBitmap ring;
            ring.SetPixelFormat(pf32bit);
            ring.SetSize(width, 32);
            int asked = -1;
            saveJpegRowsFile(
                width, height,
                [&](int y) {
                    EXPECT_GE(y, asked - 16) << "a row asked for long after";
                    asked = std::max(asked, y);
                    std::uint8_t* slot = ring.ScanLine(y % 32);
                    std::memcpy(slot, picture.ScanLineRead(y), 4 * std::size_t(width));
                    return slot;
                },
                made, options);
            EXPECT_TRUE(readFileBytes(made) == readFileBytes(whole));

            // A row that cannot be made ends the save with its own failure,
            // and no row is asked for after it.
            const std::string failed = (dir / "failed.jpg").string();
            int askedAfter = 0;
            bool thrown = false;
            try {
                saveJpegRowsFile(
                    width, height,
                    [&](int y) -> const std::uint8_t* {
                        if (thrown)
                            ++askedAfter;
                        if (y == 40) {
                            thrown = true;
                            throw std::runtime_error("the source went away");
                        }
                        return picture.ScanLineRead(y);
                    },
                    failed, options);
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "the source went away");
            }
            EXPECT_EQ(askedAfter, 0);
            EXPECT_FALSE(std::filesystem::exists(failed));
        }
        std::filesystem::remove_all(dir);
    }

} // namespace
} // namespace quill::test
