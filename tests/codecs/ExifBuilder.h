// EXIF blocks and ICC profiles built in code for the metadata tests: a TIFF
// structure in either byte order with IFD0, the Exif and GPS directories and
// an IFD1 thumbnail, laid out in a chosen order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quill::test {

// One directory entry: tag, type code, value count and the raw value bytes.
struct ExifField {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes; // the value, in the block's byte order
};

class ExifBuilder {
public:
    // The byte order is fixed for the builder's lifetime and applies to every value it writes.
    explicit ExifBuilder(bool littleEndian = true)
        : little_(littleEndian)
    {
    }

    // Caller-filled directories; offset and pointer entries are added by build().
    std::vector<ExifField> ifd0, exif, gps, ifd1;
    std::vector<std::uint8_t> thumbnail; // JPEG bytes pointed at by IFD1
    bool thumbnailBeforeExif = false; // lay IFD1 and the thumbnail out before the Exif IFD

    // Type 3, two bytes per value.
    ExifField shortField(std::uint16_t tag, std::vector<std::uint16_t> values) const
    {
        ExifField f { tag, 3, std::uint32_t(values.size()), {} };
        for (std::uint16_t v : values)
            put(f.bytes, v, 2);
        return f;
    }
    // Type 4, one four-byte value.
    ExifField longField(std::uint16_t tag, std::uint32_t value) const
    {
        ExifField f { tag, 4, 1, {} };
        put(f.bytes, value, 4);
        return f;
    }
    // Type 2; the count includes the trailing NUL, so "ab" has a count of 3.
    ExifField ascii(std::uint16_t tag, const std::string& text) const
    {
        ExifField f { tag, 2, std::uint32_t(text.size() + 1), {} };
        f.bytes.assign(text.begin(), text.end());
        f.bytes.push_back(0);
        return f;
    }
    // Type 5; each value is a numerator then a denominator, four bytes each.
    ExifField rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> values) const
    {
        ExifField f { tag, 5, std::uint32_t(values.size()), {} };
        for (auto [n, d] : values) {
            put(f.bytes, n, 4);
            put(f.bytes, d, 4);
        }
        return f;
    }
    // Type 7; bytes are copied as given, in no byte order.
    ExifField undefined(std::uint16_t tag, const std::vector<std::uint8_t>& bytes) const
    {
        return ExifField { tag, 7, std::uint32_t(bytes.size()), bytes };
    }

    std::vector<std::uint8_t> build() const
    {
        // Copies, so pointer entries are added without changing the caller's lists.
        std::vector<ExifField> zero = ifd0, one = ifd1;
        // Pointer entries, filled in once the layout is known.
        if (!exif.empty())
            zero.push_back(longField(0x8769, 0));
        if (!gps.empty())
            zero.push_back(longField(0x8825, 0));
        if (!thumbnail.empty()) {
            one.push_back(longField(0x0201, 0));
            // The thumbnail length is known now; only its offset waits for the layout.
            one.push_back(longField(0x0202, std::uint32_t(thumbnail.size())));
        }
        // "II" for little-endian, "MM" for big-endian, then 42 and the offset 8 of IFD0.
        std::vector<std::uint8_t> out { std::uint8_t(little_ ? 'I' : 'M'), std::uint8_t(little_ ? 'I' : 'M') };
        put(out, 42, 2);
        put(out, 8, 4);
        std::size_t zeroAt = 8;
        std::size_t oneAt = 0, exifAt = 0, gpsAt = 0, thumbAt = 0;
        // Sizes first: each directory followed by its long values.
        auto sizeOf = [](const std::vector<ExifField>& fields) {
            // 2-byte count, 12 per entry and the 4-byte next offset. Values over 4 bytes are
            // rounded up to even. For example, 3 entries including a 7-byte ASCII value give 2 +
            // 36 + 4 + 8 = 50.
            std::size_t size = 2 + 12 * fields.size() + 4;
            for (const ExifField& f : fields)
                if (f.bytes.size() > 4)
                    size += (f.bytes.size() + 1) / 2 * 2;
            return size;
        };
        std::size_t at = zeroAt + sizeOf(zero);
        // IFD1 is followed directly by the thumbnail, padded to even.
        auto placeThumbnail = [&] {
            if (one.empty())
                return;
            oneAt = at;
            at += sizeOf(one);
            thumbAt = at;
            at += (thumbnail.size() + 1) / 2 * 2;
        };
        // The order of placement decides whether the Exif and GPS directories come before or after
        // IFD1.
        if (thumbnailBeforeExif)
            placeThumbnail();
        if (!exif.empty()) {
            exifAt = at;
            at += sizeOf(exif);
        }
        if (!gps.empty()) {
            gpsAt = at;
            at += sizeOf(gps);
        }
        if (!thumbnailBeforeExif)
            placeThumbnail();
        // Replaces the placeholders with real offsets. A directory left empty keeps offset 0.
        for (ExifField& f : zero) {
            if (f.tag == 0x8769)
                f = longField(0x8769, std::uint32_t(exifAt));
            if (f.tag == 0x8825)
                f = longField(0x8825, std::uint32_t(gpsAt));
        }
        for (ExifField& f : one)
            if (f.tag == 0x0201)
                f = longField(0x0201, std::uint32_t(thumbAt));
        // at now equals the total size, so every write below lands inside the buffer.
        out.resize(at);
        // IFD0's next offset links to IFD1, or is 0 when there is none.
        writeDirectory(out, zeroAt, zero, oneAt);
        if (!one.empty()) {
            writeDirectory(out, oneAt, one, 0);
            std::memcpy(out.data() + thumbAt, thumbnail.data(), thumbnail.size());
        }
        if (!exif.empty())
            writeDirectory(out, exifAt, exif, 0);
        if (!gps.empty())
            writeDirectory(out, gpsAt, gps, 0);
        return out;
    }

private:
    void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) const
    {
        // Writes the low `bytes` bytes of the value, least significant first when little-endian.
        for (int i = 0; i < bytes; ++i)
            out.push_back(std::uint8_t(value >> (8 * (little_ ? i : bytes - 1 - i))));
    }
    void putAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) const
    {
        // Encodes into a temporary, then copies over bytes that must already exist.
        std::vector<std::uint8_t> b;
        put(b, value, bytes);
        std::memcpy(out.data() + at, b.data(), b.size());
    }
    void writeDirectory(
        std::vector<std::uint8_t>& out, std::size_t at, std::vector<ExifField> fields, std::size_t next) const
    {
        // Entries are sorted by tag, and long values are placed in that sorted order. The total
        // still equals what sizeOf counted.
        std::sort(fields.begin(), fields.end(), [](const ExifField& a, const ExifField& b) { return a.tag < b.tag; });
        putAt(out, at, std::uint32_t(fields.size()), 2);
        // Long values start right after the next-offset field.
        std::size_t value = at + 2 + 12 * fields.size() + 4;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const ExifField& f = fields[i];
            std::size_t entry = at + 2 + 12 * i;
            putAt(out, entry, f.tag, 2);
            putAt(out, entry + 2, f.type, 2);
            putAt(out, entry + 4, f.count, 4);
            if (f.bytes.size() <= 4) {
                // Values of 4 bytes or fewer sit in the entry itself, left-aligned.
                std::memcpy(out.data() + entry + 8, f.bytes.data(), f.bytes.size());
            } else {
                putAt(out, entry + 8, std::uint32_t(value), 4);
                std::memcpy(out.data() + value, f.bytes.data(), f.bytes.size());
                // Keeps each value on an even offset, the same rounding sizeOf uses.
                value += (f.bytes.size() + 1) / 2 * 2;
            }
        }
        // 0 ends the chain; IFD0 passes IFD1's offset here.
        putAt(out, at + 2 + 12 * fields.size(), std::uint32_t(next), 4);
    }

    bool little_;
};

// A minimal but well-formed ICC profile of `bytes` bytes (at least 132): the
// header with its size, the data colour space ("RGB ", "CMYK", "GRAY") and the
// 'acsp' signature, no tags, and a description-like filler after the tag count.
inline std::vector<std::uint8_t> iccProfile(std::size_t bytes, const char* colorSpace = "RGB ")
{
    std::vector<std::uint8_t> p(bytes, 0);
    // The profile size, big-endian, in the first four bytes.
    for (int i = 0; i < 4; ++i)
        p[std::size_t(i)] = std::uint8_t(bytes >> (24 - 8 * i));
    std::memcpy(p.data() + 4, "none", 4);
    p[8] = 4; // version 4.3
    p[9] = 0x30;
    std::memcpy(p.data() + 12, "mntr", 4);
    // Offset 16 holds the data colour space and 36 the 'acsp' signature, the same offsets the
    // damage cases in the colour tests change.
    std::memcpy(p.data() + 16, colorSpace, 4);
    std::memcpy(p.data() + 20, "XYZ ", 4);
    std::memcpy(p.data() + 36, "acsp", 4);
    // D50 illuminant
    const std::uint8_t d50[12] = { 0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D };
    std::memcpy(p.data() + 68, d50, 12);
    // Bytes 128 to 131 stay zero, giving a tag count of 0. The filler values wrap modulo 256.
    for (std::size_t i = 132; i < bytes; ++i)
        p[i] = std::uint8_t(i * 7 + 3);
    return p;
}

} // namespace quill::test
