// What deflate can hold, for readers that refuse a claim no compressed data of
// the file's size could back.
#pragma once

#include <cstdint>

namespace quill {

// Deflate's best case: a 258-byte match coded in 2 bits (a 1-bit length code and
// a 1-bit distance code), 258 * 8 / 2 = 1032 bytes out for each byte in. Raw data
// of more than this many times the compressed bytes cannot be in them: the file
// is cut short or its sizes lie.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;

} // namespace quill
