// Storing numbers into a file's bytes, the writers' counterpart of ByteView:
// little-endian unless the name says otherwise (storeBe16, storeBe32). The
// caller owns the bytes at p; nothing is checked.
#pragma once

#include <cstdint>

namespace quill {

inline void storeU16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

inline void storeU32(std::uint8_t* p, std::uint32_t v)
{
    storeU16(p, v);
    storeU16(p + 2, v >> 16);
}

inline void storeBe16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

inline void storeBe32(std::uint8_t* p, std::uint32_t v)
{
    storeBe16(p, v >> 16);
    storeBe16(p + 2, v);
}

} // namespace quill
