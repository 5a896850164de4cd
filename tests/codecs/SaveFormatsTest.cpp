// The table of formats written: the names it answers to, the dialog's filter
// and the words of the command line, and that each column tells the truth
// about the encoder it describes.
#include "codecs/SaveFormats.h"
#include "codecs/Metadata.h"

#include "ExifBuilder.h"
#include "pixel/Parallel.h"
#include "support/Bitmaps.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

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
            "Portable Network Graphics (*.png)|*.png|Bitmaps (*.bmp)|*.bmp");
        EXPECT_EQ(saveFormatWords(" or "), "jpg, gif, png or bmp");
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
            otherQuality.jpegQuality = 40;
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

} // namespace
} // namespace quill::test
