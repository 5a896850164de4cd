// Where each format's picture ends in its file (Loaders.h). Each walk reads
// only the structure it steps over, through FilePrefix::need, so that its cost
// is that of the picture's own bytes.
#include "Loaders.h"

#include "ByteView.h"

#include <algorithm>
#include <cstring>

namespace quill {

namespace {
    // What a scan for a marker asks for at a time.
    constexpr std::uint64_t kScanStep = std::uint64_t(64) << 10;

    ByteView available(FilePrefix& file) { return ByteView(file.data(), file.size()); }

    // True when [at, at + bytes) can be had.
    bool has(FilePrefix& file, std::uint64_t at, std::uint64_t bytes) { return file.need(at + bytes) >= at + bytes; }

    std::uint64_t clampedEnd(FilePrefix& file, std::uint64_t end) { return std::min(end, file.fileSize()); }

    // Sub-blocks from `at` up to and including their empty terminator; the
    // file's end when they run past it.
    std::uint64_t gifSubBlocksEnd(FilePrefix& file, std::uint64_t at)
    {
        while (has(file, at, 1)) {
            const unsigned size = available(file).u8(std::size_t(at));
            at += 1 + size;
            if (size == 0)
                return at;
        }
        return file.fileSize();
    }
}

std::uint64_t jpegPictureEnd(FilePrefix& file)
{
    // As the decoder measures its scan data: markers found by their 0xFF, whole
    // segments stepped over (bytes inside them are never markers), up to the
    // end-of-image marker.
    std::uint64_t at = 2;
    while (has(file, at, 2)) {
        ByteView bytes = available(file);
        const void* mark = std::memchr(bytes.data() + at, 0xFF, bytes.size() - std::size_t(at) - 1);
        if (!mark) {
            // One byte is kept: it may be the 0xFF of a marker cut in two.
            const std::uint64_t scanned = bytes.size() - 1;
            if (file.need(bytes.size() + kScanStep) <= bytes.size())
                return file.fileSize();
            at = scanned;
            continue;
        }
        at = std::uint64_t(static_cast<const std::uint8_t*>(mark) - bytes.data());
        const unsigned code = bytes.u8(std::size_t(at + 1));
        if (code == 0xD9)
            return at + 2;
        if (code == 0xFF)
            ++at;
        else if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            at += 2;
        else if (!has(file, at, 4))
            return file.fileSize();
        else
            at += 2 + available(file).be16(std::size_t(at + 2));
    }
    return file.fileSize();
}

std::uint64_t pngPictureEnd(FilePrefix& file)
{
    std::uint64_t at = 8;
    while (has(file, at, 8)) {
        const ByteView bytes = available(file);
        const std::uint64_t length = bytes.be32(std::size_t(at));
        const bool iend = std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0;
        at += 12 + length;
        if (iend)
            return clampedEnd(file, at);
    }
    return file.fileSize();
}

std::uint64_t gifPictureEnd(FilePrefix& file)
{
    // Header and logical screen, then the global colour table.
    if (!has(file, 0, 13))
        return file.fileSize();
    const unsigned screenFlags = available(file).u8(10);
    std::uint64_t at = 13;
    if (screenFlags & 0x80)
        at += 3u << ((screenFlags & 7) + 1);
    while (has(file, at, 1)) {
        const unsigned introducer = available(file).u8(std::size_t(at));
        if (introducer == 0x3B) // trailer
            return at + 1;
        if (introducer == 0x21) { // extension: label, then sub-blocks
            at = gifSubBlocksEnd(file, at + 2);
        } else if (introducer == 0x2C) { // image descriptor, local table, code size, data
            if (!has(file, at, 10))
                return file.fileSize();
            const unsigned flags = available(file).u8(std::size_t(at + 9));
            at += 10;
            if (flags & 0x80)
                at += 3u << ((flags & 7) + 1);
            at = gifSubBlocksEnd(file, at + 1);
        } else {
            // Not a GIF block: the reader stops here with its error.
            return at + 1;
        }
    }
    return file.fileSize();
}

std::uint64_t bitmapPictureEnd(FilePrefix& file)
{
    constexpr std::uint64_t kFileHeaderBytes = 14;
    if (!has(file, 0, kFileHeaderBytes + 4))
        return file.fileSize();
    const std::uint64_t offBits = available(file).u32(10);
    const std::uint64_t infoBytes = available(file).u32(14);
    if (infoBytes > 0xFFFF || !has(file, kFileHeaderBytes, infoBytes))
        return file.fileSize();
    const ByteView info = available(file).from(kFileHeaderBytes, std::size_t(infoBytes));
    std::int64_t width, height;
    unsigned bitCount, compression = 0;
    if (infoBytes == 12) {
        width = info.u16(4);
        height = info.i16(6);
        bitCount = info.u16(10);
    } else if (infoBytes >= 40 && infoBytes != 64) {
        width = info.i32(4);
        height = info.i32(8);
        bitCount = info.u16(14);
        compression = info.u32(16);
    } else {
        return file.fileSize(); // OS/2 2.x and other rare headers: read whole
    }
    // Whatever lies between the headers and the pixels (masks, colour table)
    // stays within reach, however the decoder sizes it.
    const std::uint64_t headers = kFileHeaderBytes + infoBytes + 12 + 4 * 256;
    height = height < 0 ? -height : height;
    std::uint64_t end;
    if ((compression == 0 || compression == 3 || compression == 6) && width > 0
        && (bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24
            || bitCount == 32)) {
        const std::uint64_t rowBytes = (std::uint64_t(width) * bitCount + 31) / 32 * 4;
        end = offBits + rowBytes * std::uint64_t(height);
    } else if ((compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4)) {
        // A run-length stream up to its end-of-bitmap code.
        std::uint64_t at = offBits;
        end = file.fileSize();
        while (has(file, at, 2)) {
            const ByteView bytes = available(file);
            const unsigned count = bytes.u8(std::size_t(at)), code = bytes.u8(std::size_t(at + 1));
            at += 2;
            if (count > 0 || code == 0)
                continue;
            if (code == 1) {
                end = at;
                break;
            }
            if (code == 2) {
                at += 2;
                continue;
            }
            const std::uint64_t literal = compression == 1 ? code : (code + 1) / 2;
            at += (literal + 1) / 2 * 2;
        }
    } else {
        return file.fileSize();
    }
    return clampedEnd(file, std::max(end, headers));
}

std::uint64_t iconPictureEnd(FilePrefix& file)
{
    constexpr std::uint64_t kDirectoryHeaderBytes = 6, kEntryBytes = 16;
    if (!has(file, 0, kDirectoryHeaderBytes))
        return file.fileSize();
    const std::uint64_t count = available(file).u16(4);
    std::uint64_t end = kDirectoryHeaderBytes + count * kEntryBytes;
    if (!has(file, 0, end))
        return file.fileSize();
    const ByteView directory = available(file);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(kDirectoryHeaderBytes + i * kEntryBytes);
        const std::uint64_t bytes = directory.u32(entry + 8), offset = directory.u32(entry + 12);
        // At least one byte past the offset, so an empty image still lies inside.
        end = std::max(end, offset + std::max<std::uint64_t>(bytes, 1));
    }
    return clampedEnd(file, end);
}

std::uint64_t webpPictureEnd(FilePrefix& file)
{
    // The RIFF chunk holds the whole picture; its size is even-padded.
    if (!has(file, 0, 12) || std::memcmp(file.data(), "RIFF", 4) != 0)
        return file.fileSize();
    const std::uint64_t size = available(file).u32(4);
    return clampedEnd(file, 8 + size + (size & 1));
}

std::uint64_t heifPictureEnd(FilePrefix& file)
{
    // Top-level boxes one after another, up to the first that is no box (the
    // zeros or text after the picture) or that runs to the file's end.
    std::uint64_t at = 0;
    while (has(file, at, 8)) {
        const ByteView bytes = available(file);
        std::uint64_t size = bytes.be32(std::size_t(at));
        for (std::size_t i = 4; i < 8; ++i) {
            const unsigned c = bytes.u8(std::size_t(at + i));
            if (c < 0x20 || c > 0x7E)
                return at == 0 ? file.fileSize() : at;
        }
        if (size == 0)
            return file.fileSize();
        if (size == 1) {
            if (!has(file, at, 16))
                return file.fileSize();
            const ByteView wide = available(file);
            size = std::uint64_t(wide.be32(std::size_t(at + 8))) << 32 | wide.be32(std::size_t(at + 12));
        }
        if (size < 8 || size > file.fileSize() - at)
            return file.fileSize();
        at += size;
    }
    return clampedEnd(file, at);
}

} // namespace quill
