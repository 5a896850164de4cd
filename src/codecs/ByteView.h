// ByteView: reading numbers out of a file's bytes with the bounds checked on
// every read, shared by the binary readers (BMP, icons, metafiles, PNG chunk
// headers, EXIF).
//
// A read that does not lie wholly inside the view gives 0 instead of touching
// memory outside it, so a reader may read a whole record first and check once
// whether it fitted (has()), or check first where the message depends on it.
// Multi-byte numbers are little-endian unless the name says otherwise (be16, be32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quill {

class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    // True when [offset, offset + bytes) lies inside the view (never overflows).
    bool has(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    // The part from `offset` on, at most `bytes` long; empty when offset lies past the end.
    ByteView from(std::size_t offset, std::size_t bytes = SIZE_MAX) const
    {
        if (offset > size_)
            return ByteView(data_ + size_, 0);
        return ByteView(data_ + offset, bytes < size_ - offset ? bytes : size_ - offset);
    }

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
    std::uint16_t be16(std::size_t o) const { return has(o, 2) ? std::uint16_t(data_[o] << 8 | data_[o + 1]) : 0; }
    std::uint32_t be32(std::size_t o) const
    {
        return has(o, 4)
            ? std::uint32_t(data_[o]) << 24 | std::uint32_t(data_[o + 1] << 16 | data_[o + 2] << 8 | data_[o + 3])
            : 0;
    }
    // An IEEE single stored little-endian.
    float f32(std::size_t o) const
    {
        std::uint32_t bits = u32(o);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace quill
