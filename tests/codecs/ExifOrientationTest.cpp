// The EXIF orientation read as Pillow reads it: SHORT, LONG or SSHORT, the first
// of several values, the last readable one of repeated tags, and never a turn
// from a damaged entry.
#include "codecs/ExifOrientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace quill;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSignedShort = 8;

// An Exif APP1 body: "Exif\0\0", a TIFF header in the chosen byte order, one IFD
// of the entries given, and after it a data area that entries may point into.
class ExifBody {
public:
    explicit ExifBody(bool bigEndian = false)
        : big_(bigEndian)
    {
    }

    // The 4-byte field of an entry: values held in it, or an offset.
    Bytes shorts(std::uint16_t first, std::uint16_t second = 0) const
    {
        Bytes b;
        put16(b, first);
        put16(b, second);
        return b;
    }
    Bytes longValue(std::uint32_t v) const
    {
        Bytes b;
        put32(b, v);
        return b;
    }
    Bytes bytes(std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0, std::uint8_t d = 0) const
    {
        return { a, b, c, d };
    }
    // Offset (from the TIFF header) of byte `at` of the data area.
    Bytes pointTo(std::size_t at) const { return longValue(std::uint32_t(dataStart() + at)); }
    Bytes pointPast(std::size_t bytesPastTheEnd) const
    {
        return longValue(std::uint32_t(dataStart() + data_.size() + bytesPastTheEnd));
    }

    ExifBody& entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const Bytes& field)
    {
        Bytes e;
        put16(e, tag);
        put16(e, type);
        put32(e, count);
        e.insert(e.end(), field.begin(), field.end());
        entries_.push_back(e);
        return *this;
    }
    // Appends shorts to the data area.
    ExifBody& dataShorts(std::initializer_list<std::uint16_t> values)
    {
        for (std::uint16_t v : values)
            put16(data_, v);
        return *this;
    }
    // Appends longs to the data area.
    ExifBody& dataLongs(std::initializer_list<std::uint32_t> values)
    {
        for (std::uint32_t v : values)
            put32(data_, v);
        return *this;
    }
    // Claims this many entries in the IFD instead of the number written.
    ExifBody& claimEntries(unsigned n)
    {
        claimed_ = n;
        return *this;
    }
    // Ends the body right after the first `n` entries.
    ExifBody& cutAfterEntries(unsigned n)
    {
        cutAfter_ = n;
        return *this;
    }

    Bytes build() const
    {
        Bytes b = { 'E', 'x', 'i', 'f', 0, 0 };
        Bytes tiff;
        tiff.push_back(big_ ? 'M' : 'I');
        tiff.push_back(big_ ? 'M' : 'I');
        put16(tiff, 42);
        put32(tiff, 8);
        put16(tiff, std::uint16_t(claimed_ >= 0 ? claimed_ : int(entries_.size())));
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (cutAfter_ >= 0 && int(i) >= cutAfter_)
                break;
            tiff.insert(tiff.end(), entries_[i].begin(), entries_[i].end());
        }
        if (cutAfter_ < 0) {
            put32(tiff, 0); // no next IFD
            tiff.resize(kDataStart, 0);
            tiff.insert(tiff.end(), data_.begin(), data_.end());
        }
        b.insert(b.end(), tiff.begin(), tiff.end());
        return b;
    }

private:
    // The data area starts here, after an IFD of up to ten entries and padding.
    static constexpr std::size_t kDataStart = 200;
    std::size_t dataStart() const { return kDataStart; }
    void put16(Bytes& b, std::uint16_t v) const
    {
        if (big_)
            b.insert(b.end(), { std::uint8_t(v >> 8), std::uint8_t(v) });
        else
            b.insert(b.end(), { std::uint8_t(v), std::uint8_t(v >> 8) });
    }
    void put32(Bytes& b, std::uint32_t v) const
    {
        if (big_) {
            put16(b, std::uint16_t(v >> 16));
            put16(b, std::uint16_t(v));
        } else {
            put16(b, std::uint16_t(v));
            put16(b, std::uint16_t(v >> 16));
        }
    }

    bool big_;
    std::vector<Bytes> entries_;
    Bytes data_;
    int claimed_ = -1;
    int cutAfter_ = -1;
};

int orientationOf(const Bytes& body) { return exifOrientation(body.data(), body.size()); }

} // namespace

TEST(ExifOrientationTest, TypesCountsAndRepeatedTagsAsPillowReadsThem)
{
    struct Case {
        const char* name;
        std::function<void(ExifBody&)> build;
        int orientation;
    };
    const Case cases[] = {
        { "SHORT", [](ExifBody& e) { e.entry(kOrientation, kShort, 1, e.shorts(6)); }, 6 },
        { "LONG", [](ExifBody& e) { e.entry(kOrientation, kLong, 1, e.longValue(6)); }, 6 },
        { "SSHORT", [](ExifBody& e) { e.entry(kOrientation, kSignedShort, 1, e.shorts(8)); }, 8 },
        { "SSHORT below 0", [](ExifBody& e) { e.entry(kOrientation, kSignedShort, 1, e.shorts(0xFFFA)); }, 1 },
        // A LONG whose low half alone would read 6.
        { "LONG beyond 8", [](ExifBody& e) { e.entry(kOrientation, kLong, 1, e.longValue(0x00010006)); }, 1 },
        { "SHORT 9", [](ExifBody& e) { e.entry(kOrientation, kShort, 1, e.shorts(9)); }, 1 },
        // Several values: the first decides.
        { "SHORT count 2 in the field", [](ExifBody& e) { e.entry(kOrientation, kShort, 2, e.shorts(6, 3)); }, 6 },
        { "SHORT count 3 in the data area",
            [](ExifBody& e) {
                e.entry(kOrientation, kShort, 3, e.pointTo(0)).dataShorts({ 8, 1, 1 });
            },
            8 },
        { "LONG count 2 in the data area",
            [](ExifBody& e) {
                e.entry(kOrientation, kLong, 2, e.pointTo(0)).dataLongs({ 6, 3 });
            },
            6 },
        // Other types never turn.
        { "BYTE", [](ExifBody& e) { e.entry(kOrientation, kByte, 1, e.bytes(6)); }, 1 },
        { "ASCII", [](ExifBody& e) { e.entry(kOrientation, kAscii, 2, e.bytes('6', 0)); }, 1 },
        { "RATIONAL 6/1",
            [](ExifBody& e) {
                e.entry(kOrientation, kRational, 1, e.pointTo(0)).dataLongs({ 6, 1 });
            },
            1 },
        // Repeated tags: the last readable one decides, whatever it says.
        { "6 then 3",
            [](ExifBody& e) {
                e.entry(kOrientation, kShort, 1, e.shorts(6)).entry(kOrientation, kShort, 1, e.shorts(3));
            },
            3 },
        { "6 then 9",
            [](ExifBody& e) {
                e.entry(kOrientation, kShort, 1, e.shorts(6)).entry(kOrientation, kShort, 1, e.shorts(9));
            },
            1 },
        { "6 then BYTE 3",
            [](ExifBody& e) {
                e.entry(kOrientation, kShort, 1, e.shorts(6)).entry(kOrientation, kByte, 1, e.bytes(3));
            },
            1 },
        // Entries whose data cannot be read are passed over, so the one before stands.
        { "6 then an unknown type",
            [](ExifBody& e) { e.entry(kOrientation, kShort, 1, e.shorts(6)).entry(kOrientation, 99, 1, e.shorts(3)); },
            6 },
        { "6 then count 0",
            [](ExifBody& e) {
                e.entry(kOrientation, kShort, 1, e.shorts(6)).entry(kOrientation, kShort, 0, e.shorts(3));
            },
            6 },
        { "6 then values past the segment",
            [](ExifBody& e) {
                e.entry(kOrientation, kShort, 1, e.shorts(6)).entry(kOrientation, kShort, 3, e.pointPast(2));
            },
            6 },
        { "values past the segment alone", [](ExifBody& e) { e.entry(kOrientation, kShort, 3, e.pointPast(0)); }, 1 },
        { "a huge count", [](ExifBody& e) { e.entry(kOrientation, kLong, 0xFFFFFFFFu, e.pointTo(0)); }, 1 },
        // A directory cut short keeps the entries before the cut.
        { "directory cut after the entry",
            [](ExifBody& e) {
                e.entry(kOrientation, kShort, 1, e.shorts(5)).entry(kOrientation, kShort, 1, e.shorts(3));
                e.cutAfterEntries(1);
            },
            5 },
        { "more entries claimed than written",
            [](ExifBody& e) { e.entry(kOrientation, kShort, 1, e.shorts(7)).claimEntries(40); }, 7 },
        { "another tag only", [](ExifBody& e) { e.entry(0x010F, kAscii, 4, e.bytes('Q', 'm', 'r', 0)); }, 1 },
    };
    for (bool big : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(big ? "MM, " : "II, ") + c.name);
            ExifBody body(big);
            c.build(body);
            EXPECT_EQ(orientationOf(body.build()), c.orientation);
        }
    }
}

TEST(ExifOrientationTest, DamagedHeadersMeanAsStored)
{
    ExifBody good;
    good.entry(kOrientation, kShort, 1, good.shorts(6));
    const Bytes body = good.build();
    ASSERT_EQ(orientationOf(body), 6);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    const Case cases[] = {
        { "not Exif", 3, 'X' },
        { "unknown byte order", 6, 'X' },
        { "43 instead of 42", 8, 43 },
        { "first IFD inside the header", 10, 4 },
        { "first IFD past the segment", 10, 200 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = body;
        damaged[c.at] = c.value;
        EXPECT_EQ(orientationOf(damaged), 1);
    }
    for (std::size_t size = 0; size < body.size(); ++size) {
        SCOPED_TRACE(size);
        // Every cut before the orientation's value is complete means 1; no read
        // goes past the cut (the sanitizer builds would see it).
        Bytes cut(body.begin(), body.begin() + std::ptrdiff_t(size));
        EXPECT_EQ(orientationOf(cut), size >= 6 + 8 + 2 + 12 ? 6 : 1);
    }
}
