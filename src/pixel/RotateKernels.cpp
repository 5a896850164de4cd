#include "RotateKernels.h"

#include "KernelSets.h"

#include <algorithm>
#include <cstring>

#if defined(QUILL_KERNELS_X86)
#include <immintrin.h>
#endif

namespace quill::rotate {

namespace {

    inline std::uint32_t word32(const std::uint8_t* p, std::uint32_t keep)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v & keep;
    }

    inline std::uint32_t word24(const std::uint8_t* p)
    {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    }

    // ---------------------------------------------------------------------
    // Portable kernels

    template <int Bytes> inline std::uint32_t wordAt(const std::uint8_t* row, int column, std::uint32_t keep)
    {
        if constexpr (Bytes == 4)
            return word32(row + 4 * std::size_t(column), keep);
        else
            return word24(row + 3 * std::size_t(column));
    }

    template <int Bytes> void quarterTilePortable(const QuarterTile& t)
    {
        for (int y = t.y0; y < t.y1; ++y) {
            const int column = t.column0 + t.columnStep * (y - t.y0);
            std::uint32_t* out = t.targetRows[y];
            for (int x = t.x0; x < t.x1; ++x)
                out[x] = wordAt<Bytes>(t.sourceRows[x], column, t.keep);
        }
    }

    const Kernels kPortable = { quarterTilePortable<4>, quarterTilePortable<3> };

#if defined(QUILL_KERNELS_X86)
#define QUILL_AVX2 __attribute__((target("avx2")))

    // ---------------------------------------------------------------------
    // AVX2 kernels

    // 8 x 8 transpose of 32-bit lanes: out[j] lane k = in[k] lane j.
    QUILL_AVX2 inline void transpose8(__m256i r[8])
    {
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
        r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
        r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
        r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
        r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
        r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
        r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
        r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
    }

    // Eight pixels from `column` on, as 32-bit words with the fourth byte 0.
    template <int Bytes> QUILL_AVX2 inline __m256i load8(const std::uint8_t* row, int column, __m256i keep)
    {
        if constexpr (Bytes == 4) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * std::size_t(column)));
            return _mm256_and_si256(v, keep);
        } else {
            // 24 bytes as six words (a masked load reads nothing beyond them), the
            // first four pixels to the low half, the last four to the high half,
            // then each pixel's three bytes spread to a word.
            const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
            const __m256i v = _mm256_maskload_epi32(reinterpret_cast<const int*>(row + 3 * std::size_t(column)), six);
            const __m256i halves = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
            const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            return _mm256_shuffle_epi8(halves, spread);
        }
    }

    // Blocks of 8 x 8 target pixels, each one transpose, two side by side so
    // that every target row gets 64 bytes at once; the edges pixel by pixel.
    // Where the target rows start on cache lines, those 64 bytes are whole
    // lines, written past the cache (the target is read back by nothing here,
    // and it saves reading each line in before overwriting it).
    template <int Bytes> QUILL_AVX2 void quarterTileAvx2(const QuarterTile& t)
    {
        const __m256i keep = _mm256_set1_epi32(int(t.keep));
        const int blockEndY = t.y0 + (t.y1 - t.y0) / 8 * 8;
        const int blockEndX = t.x0 + (t.x1 - t.x0) / 8 * 8;
        bool streaming = t.streaming && (t.x0 % 16) == 0;
        for (int y = t.y0; y < blockEndY && streaming; ++y)
            streaming = (reinterpret_cast<std::uintptr_t>(t.targetRows[y]) & 63) == 0;
        for (int y = t.y0; y < blockEndY; y += 8) {
            const int column = t.column0 + t.columnStep * (y - t.y0);
            // The eight columns these target rows read, lowest first.
            const int firstColumn = t.columnStep > 0 ? column : column - 7;
            std::uint32_t* rows[8];
            for (int j = 0; j < 8; ++j)
                rows[j] = t.targetRows[t.columnStep > 0 ? y + j : y + 7 - j];
            int x = t.x0;
            for (; x + 16 <= blockEndX; x += 16) {
                __m256i left[8], right[8];
                for (int k = 0; k < 8; ++k) {
                    left[k] = load8<Bytes>(t.sourceRows[x + k], firstColumn, keep);
                    right[k] = load8<Bytes>(t.sourceRows[x + 8 + k], firstColumn, keep);
                }
                transpose8(left);
                transpose8(right);
                for (int j = 0; j < 8; ++j) {
                    auto* out = reinterpret_cast<__m256i*>(rows[j] + x);
                    if (streaming) {
                        _mm256_stream_si256(out, left[j]);
                        _mm256_stream_si256(out + 1, right[j]);
                    } else {
                        _mm256_storeu_si256(out, left[j]);
                        _mm256_storeu_si256(out + 1, right[j]);
                    }
                }
            }
            for (; x < blockEndX; x += 8) {
                __m256i r[8];
                for (int k = 0; k < 8; ++k)
                    r[k] = load8<Bytes>(t.sourceRows[x + k], firstColumn, keep);
                transpose8(r);
                for (int j = 0; j < 8; ++j)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[j] + x), r[j]);
            }
        }
        if (streaming)
            _mm_sfence(); // the streamed lines reach memory before the tile is done
        if (blockEndX < t.x1) {
            QuarterTile right = t;
            right.x0 = blockEndX;
            right.y1 = blockEndY;
            quarterTilePortable<Bytes>(right);
        }
        if (blockEndY < t.y1) {
            QuarterTile bottom = t;
            bottom.y0 = blockEndY;
            bottom.column0 = t.column0 + t.columnStep * (blockEndY - t.y0);
            quarterTilePortable<Bytes>(bottom);
        }
    }

    const Kernels kAvx2 = { quarterTileAvx2<4>, quarterTileAvx2<3> };
#undef QUILL_AVX2
#endif

} // namespace

const Kernels& kernels()
{
#if defined(QUILL_KERNELS_X86)
    switch (activeKernelSet()) {
    case KernelSet::Avx2:
        return kAvx2;
    case KernelSet::Sse2:
    case KernelSet::Portable:
        break;
    }
#endif
    return kPortable;
}

} // namespace quill::rotate
