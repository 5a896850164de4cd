// The one byte writer of the tests, the fuzzers' seeds and the benchmarks: the
// fields of files built byte by byte, put at a given offset (the bytes must
// already be there) or appended at the end. Little-endian unless the name says
// big-endian (Be).
#pragma once

#include "codecs/ByteStore.h"
#include "codecs/ByteView.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quill::test {

using Bytes = std::vector<std::uint8_t>;

// The low 16 or 32 bits of v at b[at].
inline void put16(Bytes& b, std::size_t at, std::uint32_t v) { storeU16(&b.at(at + 1) - 1, v); }
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) { storeU32(&b.at(at + 3) - 3, v); }
inline void putBe16(Bytes& b, std::size_t at, std::uint32_t v) { storeBe16(&b.at(at + 1) - 1, v); }
inline void putBe32(Bytes& b, std::size_t at, std::uint32_t v) { storeBe32(&b.at(at + 3) - 3, v); }

// The low 16 or 32 bits of v appended to b.
inline void append16(Bytes& b, std::uint32_t v)
{
    b.resize(b.size() + 2);
    storeU16(b.data() + b.size() - 2, v);
}
inline void append32(Bytes& b, std::uint32_t v)
{
    b.resize(b.size() + 4);
    storeU32(b.data() + b.size() - 4, v);
}
inline void appendBe16(Bytes& b, std::uint32_t v)
{
    b.resize(b.size() + 2);
    storeBe16(b.data() + b.size() - 2, v);
}
inline void appendBe32(Bytes& b, std::uint32_t v)
{
    b.resize(b.size() + 4);
    storeBe32(b.data() + b.size() - 4, v);
}

// Reading back: the codecs' own bounds-checked reader over the bytes.
inline ByteView viewOf(const Bytes& b) { return ByteView(b.data(), b.size()); }

// An IEEE single appended little-endian.
inline void appendFloat(Bytes& b, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    append32(b, v);
}

} // namespace quill::test
