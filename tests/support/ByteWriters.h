// Little-endian fields for the files that tests and benchmarks build byte by
// byte: put at a given offset, or append at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::test {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 or 32 bits of v at b[at] (the bytes must already be there).
inline void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Appends the low 16 or 32 bits of v to b.
inline void append16(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void append32(Bytes& b, std::uint32_t v)
{
    append16(b, v & 0xFFFF);
    append16(b, v >> 16);
}

} // namespace quill::test
