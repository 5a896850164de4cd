// Metadata kept on request: what is read from JPEG and PNG files, and the EXIF
// block rewritten for an output, read back with exiftool where installed.
#include "codecs/Metadata.h"

#include "ExifBuilder.h"
#include "MetadataTestSupport.h"
#include "support/Bitmaps.h"
#include "support/Fixtures.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // Appears only inside the thumbnail's bytes, so finding it in an output shows the thumbnail
    // survived and its absence shows it was removed.
    const std::string kThumbnailSecret = "THUMBNAIL-SECRET";
    // Held as maker-note bytes; because the string is unique in the block, its byte offset can be
    // compared between input and output.
    const std::string kMakerNote = "MAKERNOTE-AT-ITS-OFFSET";

    // A photo's EXIF: IFD0 with the camera, the orientation and the date; the
    // Exif IFD with the original date, the stored size and a maker note; GPS; an
    // IFD1 thumbnail whose bytes carry kThumbnailSecret.
    ExifBuilder photoExif(bool little, bool thumbnailBeforeExif)
    {
        // The flag picks the byte order, and the MetadataTest case label reads II when it is true
        // and MM when it is false.
        ExifBuilder b(little);
        b.ifd0 = { b.ascii(0x010F, "Quillmere Test Camera"), b.shortField(0x0112, { 6 }),
            b.rationals(0x011A, { { 72, 1 } }), b.ascii(0x0132, "2024:07:14 10:11:12") };
        b.exif
            = { b.ascii(0x9003, "2024:07:14 10:11:12"), b.shortField(0xA002, { 4000 }), b.shortField(0xA003, { 3000 }),
                  b.undefined(0x927C, std::vector<std::uint8_t>(kMakerNote.begin(), kMakerNote.end())) };
        // Built as a raw ExifField rather than through a helper, with its four value bytes given
        // inline.
        b.gps = { ExifField { 0x0000, 1, 4, { 2, 3, 0, 0 } }, b.ascii(0x0001, "N"),
            b.rationals(0x0002, { { 48, 1 }, { 51, 1 }, { 0, 1 } }), b.ascii(0x0003, "E"),
            b.rationals(0x0004, { { 2, 1 }, { 21, 1 }, { 0, 1 } }) };
        // IFD1 has one field; its thumbnail bytes follow, so removing IFD1 must also remove them.
        b.ifd1 = { b.shortField(0x0103, { 6 }) };
        b.thumbnail = { 0xFF, 0xD8 };
        b.thumbnail.insert(b.thumbnail.end(), kThumbnailSecret.begin(), kThumbnailSecret.end());
        // The 2000 filler bytes make the thumbnail large enough that cutting it off the end
        // shrinks the block by more than 1500 bytes, as the first test checks.
        b.thumbnail.insert(b.thumbnail.end(), 2000, 0x55);
        b.thumbnail.insert(b.thumbnail.end(), { 0xFF, 0xD9 });
        // Controls whether the thumbnail lies between other data or at the end of the block, which
        // decides whether it can simply be cut off.
        b.thumbnailBeforeExif = thumbnailBeforeExif;
        return b;
    }

    // Gives the offset of the first match, or npos if there is none, so two absent strings compare
    // equal and offsets from different blocks can be compared directly.
    std::size_t find(const std::vector<std::uint8_t>& bytes, const std::string& text)
    {
        auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        return at == bytes.end() ? std::string::npos : std::size_t(at - bytes.begin());
    }

    // Builds a JPEG marker segment: 0xFF, the marker, then a big-endian length that counts its own
    // two bytes plus the prefix and body but not the marker. For example, the 6-byte Exif prefix
    // with a 100-byte body gives 108. The length must fit 16 bits, because only its low 16 bits
    // are stored.
    std::vector<std::uint8_t> segment(int marker, const std::string& prefix, const std::vector<std::uint8_t>& body)
    {
        const std::size_t length = 2 + prefix.size() + body.size();
        std::vector<std::uint8_t> s { 0xFF, std::uint8_t(marker), std::uint8_t(length >> 8), std::uint8_t(length) };
        s.insert(s.end(), prefix.begin(), prefix.end());
        s.insert(s.end(), body.begin(), body.end());
        return s;
    }

    // Built with an explicit length so the embedded NUL bytes are kept; a constructor taking only
    // the pointer would stop at the first NUL.
    const std::string kExifPrefix("Exif\0\0", 6);
    const std::string kIccPrefix("ICC_PROFILE\0", 12);

    // A JPEG's start: SOI, the segments, then SOS (no picture is needed to read metadata).
    std::vector<std::uint8_t> jpegHead(const std::vector<std::vector<std::uint8_t>>& segments)
    {
        std::vector<std::uint8_t> f { 0xFF, 0xD8 };
        for (const auto& s : segments)
            f.insert(f.end(), s.begin(), s.end());
        // The SOS segment ends the head; its 10 zero bytes only give it a plausible length.
        // Anything appended after it lies past the first scan.
        std::vector<std::uint8_t> sos = segment(0xDA, std::string(10, '\0'), {});
        f.insert(f.end(), sos.begin(), sos.end());
        return f;
    }

    // APP2 body: a sequence number, the total chunk count, then profile bytes [begin, end). Both
    // numbers are single bytes, so at most 255 chunks can be described.
    std::vector<std::uint8_t> iccChunk(
        int sequence, int count, const std::vector<std::uint8_t>& profile, std::size_t begin, std::size_t end)
    {
        std::vector<std::uint8_t> body { std::uint8_t(sequence), std::uint8_t(count) };
        body.insert(body.end(), profile.begin() + std::ptrdiff_t(begin), profile.begin() + std::ptrdiff_t(end));
        return segment(0xE2, kIccPrefix, body);
    }

    // PNG chunk: a big-endian 4-byte data length, the type, the data, then the zlib CRC-32 over
    // type and data. Passing false flips the CRC's lowest bit, so the stored CRC no longer
    // matches.
    std::vector<std::uint8_t> pngChunk(const char* type, const std::vector<std::uint8_t>& data, bool goodCrc = true)
    {
        std::vector<std::uint8_t> c(4);
        for (int i = 0; i < 4; ++i)
            c[std::size_t(i)] = std::uint8_t(data.size() >> (24 - 8 * i));
        c.insert(c.end(), type, type + 4);
        c.insert(c.end(), data.begin(), data.end());
        // The CRC starts at offset 4, skipping the length, so it covers exactly the type and the
        // data.
        uLong crc = crc32(0, c.data() + 4, uInt(4 + data.size())) ^ (goodCrc ? 0 : 1);
        for (int i = 0; i < 4; ++i)
            c.push_back(std::uint8_t(crc >> (24 - 8 * i)));
        return c;
    }

    // iCCP data: the 7-byte name, a NUL, one zero byte, then the zlib stream. That header is the
    // nine bytes before the compressed data.
    std::vector<std::uint8_t> iccpData(const std::vector<std::uint8_t>& profile)
    {
        uLongf size = compressBound(uLong(profile.size()));
        std::vector<std::uint8_t> z(size);
        // compress shrinks size from the bound to the actual compressed length, which is why only
        // size bytes of z are appended below.
        compress(z.data(), &size, profile.data(), uLong(profile.size()));
        std::vector<std::uint8_t> data { 'd', 'i', 's', 'p', 'l', 'a', 'y', 0, 0 };
        data.insert(data.end(), z.begin(), z.begin() + std::ptrdiff_t(size));
        return data;
    }

    // Writes the PNG signature, then the chunks exactly as given with no ordering check, so tests
    // can place chunks after IDAT or IEND.
    std::vector<std::uint8_t> pngFile(const std::vector<std::vector<std::uint8_t>>& chunks)
    {
        std::vector<std::uint8_t> f { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        for (const auto& c : chunks)
            f.insert(f.end(), c.begin(), c.end());
        return f;
    }

    // A JPEG of a small picture carrying the segments.
    fs::path jpegWith(const fs::path& dir, const std::string& name, std::vector<JpegSegment> segments)
    {
        // A real encoded picture is written so that exiftool, which parses the whole file, accepts
        // it; the metadata reader itself needs only the head.
        VectorSink sink;
        writeJpeg(smoothPicture(48, 32), sink, JpegWriteOptions { kJpegQuality, std::move(segments) });
        fs::path path = dir / name;
        writeBytes(path, sink.bytes());
        return path;
    }

    class MetadataTest : public ::testing::Test {
    protected:
        // Each test gets its own new folder, removed afterwards, so files written by one test
        // cannot affect another.
        void SetUp() override { dir = freshTestFolder("quill-metadata-"); }
        void TearDown() override { fs::remove_all(dir); }
        fs::path dir;
    };

    TEST_F(MetadataTest, TheRewrittenExifIsUprightOfTheOutputsSizeWithoutThumbnail)
    {
        struct Case {
            bool little;
            bool thumbnailBeforeExif;
        };
        // Four cases cover both byte orders with the thumbnail at the end and with it placed
        // before the Exif IFD.
        for (Case c : { Case { true, false }, Case { false, false }, Case { true, true }, Case { false, true } }) {
            SCOPED_TRACE(
                std::string(c.little ? "II" : "MM") + (c.thumbnailBeforeExif ? ", thumbnail in the middle" : ""));
            const std::vector<std::uint8_t> block = photoExif(c.little, c.thumbnailBeforeExif).build();
            // Confirms the builder really stored the thumbnail bytes; otherwise the absence check
            // below would pass trivially.
            ASSERT_NE(find(block, kThumbnailSecret), std::string::npos);
            const std::vector<std::uint8_t> out = exifForOutput(block, 640, 427);
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out[0], block[0]);
            // The thumbnail's bytes are gone, wherever they lay.
            EXPECT_EQ(find(out, kThumbnailSecret), std::string::npos);
            // A maker note may point into the block: it stays at its offset.
            EXPECT_EQ(find(out, kMakerNote), find(block, kMakerNote));
            // The size check is made only when the thumbnail lies at the end; when it sits in the
            // middle, only its absence is checked.
            if (!c.thumbnailBeforeExif) {
                EXPECT_LT(out.size() + 1500, block.size()); // the thumbnail at the end is cut off
            }

            std::vector<std::uint8_t> app1(kExifPrefix.begin(), kExifPrefix.end());
            app1.insert(app1.end(), out.begin(), out.end());
            // exiftoolTags gives nothing where exiftool is not installed; those cases then end
            // after the byte-level checks above.
            std::optional<std::string> tags = exiftoolTags(jpegWith(dir, "rewritten.jpg", { { 0xE1, app1 } }));
            if (!tags)
                continue;
            // The source stores 6 here, so reading back 1 shows the value was rewritten rather
            // than copied.
            EXPECT_EQ(tagValue(*tags, "IFD0:Orientation"), "1") << *tags;
            EXPECT_EQ(tagValue(*tags, "IFD0:Make"), "Quillmere Test Camera");
            EXPECT_EQ(tagValue(*tags, "IFD0:ModifyDate"), "2024:07:14 10:11:12");
            EXPECT_EQ(tagValue(*tags, "ExifIFD:DateTimeOriginal"), "2024:07:14 10:11:12");
            EXPECT_EQ(tagValue(*tags, "ExifIFD:ExifImageWidth"), "640");
            EXPECT_EQ(tagValue(*tags, "ExifIFD:ExifImageHeight"), "427");
            // The three rationals 48/1, 51/1, 0/1 are degrees, minutes and seconds: 48 + 51/60 =
            // 48.85.
            EXPECT_EQ(tagValue(*tags, "GPS:GPSLatitude"), "48.85");
            EXPECT_EQ(tagValue(*tags, "GPS:GPSLongitudeRef"), "E");
            // No tag from IFD1 may remain, not even without its thumbnail.
            EXPECT_EQ(tags->find("-IFD1:"), std::string::npos) << *tags;
        }
    }

    TEST_F(MetadataTest, WhatTheSourceLacksIsAddedAndWhatIsDamagedIsLeftOut)
    {
        // Only a camera name: the orientation and an Exif IFD with the size appear.
        ExifBuilder bare(false);
        bare.ifd0 = { bare.ascii(0x010F, "Bare") };
        // A width of 70000 exceeds the 65535 maximum of a 16-bit EXIF SHORT, so it can be read
        // back only if it is written in a wider type.
        const std::vector<std::uint8_t> out = exifForOutput(bare.build(), 70000, 3);
        ASSERT_FALSE(out.empty());
        std::vector<std::uint8_t> app1(kExifPrefix.begin(), kExifPrefix.end());
        app1.insert(app1.end(), out.begin(), out.end());
        if (std::optional<std::string> tags = exiftoolTags(jpegWith(dir, "bare.jpg", { { 0xE1, app1 } }))) {
            EXPECT_EQ(tagValue(*tags, "IFD0:Orientation"), "1") << *tags;
            EXPECT_EQ(tagValue(*tags, "ExifIFD:ExifVersion"), "0232");
            EXPECT_EQ(tagValue(*tags, "ExifIFD:ExifImageWidth"), "70000");
            EXPECT_EQ(tagValue(*tags, "ExifIFD:ExifImageHeight"), "3");
        }

        // A GPS pointer beyond the block, and a value pointing past its end: both
        // entries go, the rest stays.
        ExifBuilder broken(true);
        // The 0x8825 field points to 0x7FFFFFF0, far beyond the block. The 0x010E field claims 400
        // bytes at the offset whose little-endian bytes read 0xFFF0 = 65520, well past the end.
        broken.ifd0 = { broken.ascii(0x010F, "Broken"), broken.longField(0x8825, 0x7FFFFFF0),
            ExifField { 0x010E, 2, 400, { 0xF0, 0xFF, 0, 0 } } };
        const std::vector<std::uint8_t> kept = exifForOutput(broken.build(), 10, 10);
        ASSERT_FALSE(kept.empty());
        app1.assign(kExifPrefix.begin(), kExifPrefix.end());
        app1.insert(app1.end(), kept.begin(), kept.end());
        if (std::optional<std::string> tags = exiftoolTags(jpegWith(dir, "broken.jpg", { { 0xE1, app1 } }))) {
            EXPECT_EQ(tagValue(*tags, "IFD0:Make"), "Broken") << *tags;
            // Neither dropped entry may leave a trace, not even a tag name containing GPS.
            EXPECT_EQ(tags->find("GPS"), std::string::npos) << *tags;
            EXPECT_EQ(tags->find("ImageDescription"), std::string::npos) << *tags;
        }

        // Blocks that do not parse give nothing.
        std::vector<std::uint8_t> good = bare.build();
        std::vector<std::uint8_t> farIfd = good;
        // Bytes 4 to 7 hold IFD0's offset in this big-endian block.
        farIfd[7] = 0x7F; // MM: IFD0 offset 0x0000007F... beyond the block
        // With byte 4 also set, the offset reads 0x7F00007F, far beyond the block.
        farIfd[4] = 0x7F;
        std::vector<std::uint8_t> longIfd = good;
        // Setting byte 8 gives an entry count with 0x7F as its high byte, whose 12-byte entries
        // run far past the block.
        longIfd[8] = 0x7F; // MM: 0x7F.. entries
        // In order: an empty block; a header with no IFD0 offset; an unknown byte-order mark; a
        // magic number of 43 instead of 42; then the two corrupted copies.
        const std::vector<std::vector<std::uint8_t>> damaged
            = { {}, { 'M', 'M', 0, 42 }, { 'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0 },
                  { 'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0 }, farIfd, longIfd };
        // Each is expected to give an empty result rather than a partial block.
        for (std::size_t i = 0; i < damaged.size(); ++i)
            EXPECT_TRUE(exifForOutput(damaged[i], 10, 10).empty()) << "case " << i;
    }

    TEST_F(MetadataTest, JpegMetadataIsTheFirstExifSegmentAndTheProfileInSequenceOrder)
    {
        // 3000 bytes, split into three 1000-byte chunks or two 1500-byte chunks by the cases
        // below.
        const std::vector<std::uint8_t> profile = iccProfile(3000);
        const std::vector<std::uint8_t> exif = photoExif(true, false).build();
        const std::vector<std::uint8_t> otherExif = ExifBuilder(false).build();
        const std::vector<std::uint8_t> xmp(40, 'x');
        struct Case {
            const char* what;
            std::vector<std::vector<std::uint8_t>> segments;
            bool exifKept;
            bool profileKept;
        };
        // The XMP segment shares marker 0xE1 but has another prefix, so it must be skipped. The
        // second Exif segment must lose to the first. Chunks are joined by sequence number, not
        // file order. A missing, repeated or zero sequence number, disagreeing counts, a non-RGB
        // profile or a short profile drop the profile entirely.
        const Case cases[] = {
            { "in order",
                { segment(0xE1, "http://ns.adobe.com/xap/1.0/", xmp), segment(0xE1, kExifPrefix, exif),
                    segment(0xE1, kExifPrefix, otherExif), iccChunk(1, 3, profile, 0, 1000),
                    iccChunk(2, 3, profile, 1000, 2000), iccChunk(3, 3, profile, 2000, 3000) },
                true, true },
            { "chunks out of order",
                { iccChunk(3, 3, profile, 2000, 3000), iccChunk(1, 3, profile, 0, 1000),
                    segment(0xE1, kExifPrefix, exif), iccChunk(2, 3, profile, 1000, 2000) },
                true, true },
            { "a chunk missing", { iccChunk(1, 3, profile, 0, 1000), iccChunk(3, 3, profile, 2000, 3000) }, false,
                false },
            { "a chunk twice",
                { iccChunk(1, 2, profile, 0, 1500), iccChunk(1, 2, profile, 0, 1500),
                    iccChunk(2, 2, profile, 1500, 3000) },
                false, false },
            { "counts differ", { iccChunk(1, 2, profile, 0, 1500), iccChunk(2, 3, profile, 1500, 3000) }, false,
                false },
            { "sequence 0", { iccChunk(0, 1, profile, 0, 3000) }, false, false },
            { "a CMYK profile", { iccChunk(1, 1, iccProfile(3000, "CMYK"), 0, 3000) }, false, false },
            { "a grey profile", { iccChunk(1, 1, iccProfile(3000, "GRAY"), 0, 3000) }, false, false },
            { "declared longer than it is", { iccChunk(1, 1, profile, 0, 2999) }, false, false },
            // Only what precedes the first scan counts.
            { "after the scan", {}, false, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::uint8_t> file = jpegHead(c.segments);
            // An empty segment list marks the case whose Exif segment is appended after SOS, where
            // it must be ignored.
            if (c.segments.empty()) {
                std::vector<std::uint8_t> late = segment(0xE1, kExifPrefix, exif);
                file.insert(file.end(), late.begin(), late.end());
            }
            ImageMetadata m = readImageMetadata(file);
            // Equality and emptiness are both checked, so a kept block that differs from the
            // source fails, and so does an empty one.
            EXPECT_EQ(m.exif == exif, c.exifKept);
            EXPECT_EQ(m.exif.empty(), !c.exifKept);
            EXPECT_EQ(m.icc == profile, c.profileKept);
            EXPECT_EQ(m.icc.empty(), !c.profileKept);
        }

        // A profile padded past its declared size keeps the declared bytes; the
        // file on disk reads the same as its bytes.
        std::vector<std::uint8_t> padded = profile;
        // 100 zero bytes are appended; the reader keeps only the 3000 bytes the profile itself
        // declares.
        padded.resize(3100, 0);
        std::vector<std::uint8_t> file = jpegHead({ iccChunk(1, 1, padded, 0, 3100) });
        writeBytes(dir / "padded.jpg", file);
        EXPECT_EQ(readImageMetadata((dir / "padded.jpg").string()).icc, profile);
        // A file that does not exist gives empty metadata rather than an error.
        EXPECT_TRUE(readImageMetadata((dir / "missing.jpg").string()).empty());
    }

    // eXIf is kept even after IDAT but not after IEND; a bad CRC drops its chunk. The iCCP profile
    // must be RGB and must have a name.
    TEST_F(MetadataTest, PngMetadataIsEXifAndICCPWithTheirCrcsRight)
    {
        const std::vector<std::uint8_t> profile = iccProfile(5000);
        const std::vector<std::uint8_t> exif = photoExif(false, false).build();
        const std::vector<std::uint8_t> ihdr = pngChunk("IHDR", std::vector<std::uint8_t>(13, 1));
        const std::vector<std::uint8_t> idat = pngChunk("IDAT", std::vector<std::uint8_t>(100, 7));
        const std::vector<std::uint8_t> iend = pngChunk("IEND", {});
        const std::vector<std::uint8_t> iccp = iccpData(profile);
        // Dropping the first 7 bytes removes the name and leaves its NUL first, so the name is
        // empty.
        const std::vector<std::uint8_t> nameless(iccp.begin() + 7, iccp.end());
        struct Case {
            const char* what;
            std::vector<std::vector<std::uint8_t>> chunks;
            bool exifKept;
            bool profileKept;
        };
        const Case cases[] = {
            { "before IDAT", { ihdr, pngChunk("iCCP", iccpData(profile)), pngChunk("eXIf", exif), idat, iend }, true,
                true },
            { "eXIf after IDAT", { ihdr, idat, pngChunk("eXIf", exif), iend }, true, false },
            { "after IEND", { ihdr, idat, iend, pngChunk("eXIf", exif) }, false, false },
            { "bad CRCs",
                { ihdr, pngChunk("iCCP", iccpData(profile), false), pngChunk("eXIf", exif, false), idat, iend }, false,
                false },
            { "a CMYK profile", { ihdr, pngChunk("iCCP", iccpData(iccProfile(5000, "CMYK"))), idat, iend }, false,
                false },
            { "a profile without a name", { ihdr, pngChunk("iCCP", nameless), idat, iend }, false, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ImageMetadata m = readImageMetadata(pngFile(c.chunks));
            EXPECT_EQ(m.exif == exif, c.exifKept);
            EXPECT_EQ(m.exif.empty(), !c.exifKept);
            EXPECT_EQ(m.icc == profile, c.profileKept);
            EXPECT_EQ(m.icc.empty(), !c.profileKept);
        }
        // Other files carry none.
        EXPECT_TRUE(readImageMetadata(std::vector<std::uint8_t> { 'B', 'M', 0, 0, 0, 0 }).empty());
    }

    TEST_F(MetadataTest, WhatNoReaderCanTakeIsLeftOutWithANote)
    {
        const std::vector<std::uint8_t> good = iccProfile(3000);
        // Overwrites four bytes at the offset with a big-endian value; offset 128 is the tag count
        // in the profile header.
        auto damaged = [&](std::size_t at, std::uint32_t value) {
            std::vector<std::uint8_t> p = good;
            for (int i = 0; i < 4; ++i)
                p[at + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
            return p;
        };
        // The most 255 APP2 segments carry: 16.7 MB.
        const std::vector<std::uint8_t> huge = iccProfile(255 * 65519);
        std::vector<std::vector<std::uint8_t>> hugeSegments;
        // Sequence numbers run from 1 to 255, each chunk filling a segment to its 65535-byte
        // limit.
        for (int i = 0; i < 255; ++i)
            hugeSegments.push_back(iccChunk(i + 1, 255, huge, std::size_t(i) * 65519, std::size_t(i + 1) * 65519));
        const std::vector<std::uint8_t> ihdr = pngChunk("IHDR", std::vector<std::uint8_t>(13, 1));
        const std::vector<std::uint8_t> iend = pngChunk("IEND", {});
        auto png = [&](const std::vector<std::uint8_t>& profile) {
            return pngFile({ ihdr, pngChunk("iCCP", iccpData(profile)), iend });
        };
        auto jpeg = [&](const std::vector<std::uint8_t>& profile) {
            return jpegHead({ iccChunk(1, 1, profile, 0, profile.size()) });
        };
        struct Case {
            const char* what;
            std::vector<std::uint8_t> file;
            // Empty when the profile is kept; otherwise it is the exact note expected for either
            // kind of output.
            std::string note; // empty: the profile is kept
        };
        const Case cases[] = {
            { "a sound JPEG profile", jpeg(good), "" },
            { "a sound PNG profile", png(good), "" },
            { "16.7 MB over 255 APP2 segments", jpegHead(hugeSegments), "the colour profile (16.7 MB) is not kept" },
            { "16.7 MB in iCCP", png(huge), "the colour profile (16.7 MB) is not kept" },
            { "a tag count of 2^31 - 1", jpeg(damaged(128, 0x7FFFFFFF)), "the colour profile (3.0 KB) is not kept" },
            { "a tag past the profile's end",
                [&] {
                    // One tag; its entry begins at 132, with its offset at 136 to 139 and its size
                    // at 140 to 143.
                    std::vector<std::uint8_t> p = damaged(128, 1);
                    for (int i = 0; i < 4; ++i)
                        p[136 + std::size_t(i)] = std::uint8_t(2990 >> (24 - 8 * i));
                    // With the size's low byte set to 100, the tag ends at 3090 or later, beyond
                    // the 3000-byte profile.
                    p[143] = 100;
                    return png(p);
                }(),
                "the colour profile (3.0 KB) is not kept" },
            { "a CMYK profile", jpeg(iccProfile(900, "CMYK")), "the colour profile (900 bytes) is not kept" },
            { "a chunk missing", jpegHead({ iccChunk(1, 2, good, 0, 1500) }),
                "the colour profile (1.5 KB) is not kept" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const ImageMetadata m = readImageMetadata(c.file);
            // A note is expected exactly when the profile was dropped.
            EXPECT_EQ(m.icc.empty(), !c.note.empty());
            // For profile-only cases, the note must not depend on whether the output is a JPEG or
            // a PNG.
            for (bool jpegOutput : { true, false })
                EXPECT_EQ(metadataLeftOutNote(m, jpegOutput, 48, 32), c.note);
        }

        // EXIF whose IFD0 does not parse is left out; one too large for an APP1
        // segment is left out of a JPEG output only.
        std::vector<std::uint8_t> brokenExif = photoExif(true, false).build();
        // Bytes 4 to 7 are IFD0's offset; all 0xFF points far past the block in either byte order.
        std::fill(brokenExif.begin() + 4, brokenExif.begin() + 8, 0xFF); // IFD0 far past the block
        ImageMetadata broken = readImageMetadata(jpegHead({ segment(0xE1, kExifPrefix, brokenExif) }));
        EXPECT_TRUE(broken.exif.empty());
        const std::string brokenNote = metadataLeftOutNote(broken, false, 48, 32);
        // Only the start and the end are checked: the size is 2.x KB, but its exact digits depend
        // on the builder's layout.
        EXPECT_EQ(brokenNote.rfind("the EXIF block (2.", 0), 0u) << brokenNote;
        EXPECT_EQ(brokenNote.substr(brokenNote.size() - 16), " KB) is not kept") << brokenNote;

        ExifBuilder large(true);
        large.ifd0 = { large.ascii(0x010E, std::string(70000, 'd')) };
        ImageMetadata big;
        big.exif = large.build();
        big.icc = good;
        // A note already recorded by the reader is joined with the one for the oversized EXIF
        // block.
        big.leftOut = { "the colour profile (16.7 MB)" };
        // A PNG output keeps the 70000-byte EXIF block, so only the recorded item appears.
        EXPECT_EQ(metadataLeftOutNote(big, false, 48, 32), "the colour profile (16.7 MB) is not kept");
        const std::string jpegNote = metadataLeftOutNote(big, true, 48, 32);
        EXPECT_EQ(jpegNote.rfind("the colour profile (16.7 MB) and the EXIF block (70.", 0), 0u) << jpegNote;
        // With two items, the note joins them with "and" and uses the plural "are".
        EXPECT_EQ(jpegNote.substr(jpegNote.size() - 17), " KB) are not kept") << jpegNote;
    }

    TEST_F(MetadataTest, AFifoWhoseWriterNeverComesReadsAsNothingAtOnce)
    {
        // Opening a FIFO for reading blocks until a writer opens it, and no writer ever does.
        const fs::path fifo = dir / "waiting.jpg";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // In a child with a deadline: a blocking open would wait for ever.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(readImageMetadata(fifo.string()).empty() && readImageMetadata(dir.string()).empty() ? 0 : 1);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 10 ms without blocking; after 20 seconds the child is killed and reaped
        // before the test fails.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                FAIL() << "reading the FIFO's metadata blocked";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child killed by a signal or exiting with 1 fails here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

} // namespace
} // namespace quill::test
