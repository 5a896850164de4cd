// The record readers behind TMetafile::Play, and the little-endian reads they share.
#pragma once

#include "MetafilePlayer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quill {

// A byte range read with bounds checks: reads outside it give 0, and ok() turns
// false, so record readers can read first and check once.
class ByteView {
public:
    ByteView(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    bool has(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    std::uint8_t u8(std::size_t o) const { return has(o, 1) ? data_[o] : 0; }
    std::uint16_t u16(std::size_t o) const { return has(o, 2) ? std::uint16_t(data_[o] | data_[o + 1] << 8) : 0; }
    std::int16_t i16(std::size_t o) const { return std::int16_t(u16(o)); }
    std::uint32_t u32(std::size_t o) const
    {
        return has(o, 4)
            ? std::uint32_t(data_[o] | data_[o + 1] << 8 | data_[o + 2] << 16) | std::uint32_t(data_[o + 3]) << 24
            : 0;
    }
    std::int32_t i32(std::size_t o) const { return std::int32_t(u32(o)); }
    float f32(std::size_t o) const;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Text in the Windows ANSI code page (1252) or, for SYMBOL_CHARSET fonts, the
// symbol font's own code points, as UTF-16; stops at the first NUL.
std::u16string ansiToUtf16(const std::uint8_t* text, std::size_t bytes, int charset);
std::string utf16ToUtf8(const std::u16string& text);

void playWmfRecords(ByteView file, std::size_t offset, MetafilePlayer& player);
void playEmfRecords(ByteView file, std::size_t offset, MetafilePlayer& player);

} // namespace quill
