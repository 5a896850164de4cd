/*
 * Supplies the pixel loops behind the turn as tables of function pointers: a portable table, an
 * AVX2 table and an AVX-512 table. Each table holds a quarter-turn tile copier, for 3-byte or
 * 4-byte source pixels into 32-bit target rows, and a bilinear kernel for a run of pixels along a
 * target row at any angle. The bilinear kernels handle only whole groups of 8 or 16 pixels from
 * the start of a run and return how many they wrote; the portable one writes none. kernels() picks
 * the table on each call from the active kernel set, the processor's AVX-512 support and the
 * allowWiderKernels switch. The vector paths form the same exact integer sums as the rule
 * described for RotateBitmap.
 */
#include "RotateKernels.h"

#include "KernelSets.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(QUILL_KERNELS_X86)
#include <immintrin.h>
#endif

namespace quill::rotate {

namespace {

    // Reads four bytes through memcpy, so the pointer needs no alignment, then keeps only the
    // bytes set in keep: 0x00FFFFFF drops the fourth byte and all ones keeps every byte.
    inline std::uint32_t word32(const std::uint8_t* p, std::uint32_t keep)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v & keep;
    }

    // Assembles a 3-byte pixel with byte 0 lowest, so the fourth byte of the word is always 0, the
    // same layout load8<3> produces.
    inline std::uint32_t word24(const std::uint8_t* p)
    {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    }

    // ---------------------------------------------------------------------
    // Portable kernels

    template <int Bytes> inline std::uint32_t wordAt(const std::uint8_t* row, int column, std::uint32_t keep)
    {
        // column is a pixel index; the byte offset is formed in size_t rather than int.
        if constexpr (Bytes == 4)
            return word32(row + 4 * std::size_t(column), keep);
        else
            return word24(row + 3 * std::size_t(column));
    }

    // Target row y reads one source column, column0 + columnStep * (y - y0), and target column x
    // takes that column from sourceRows[x], so source rows run across the target and source
    // columns run down it: a transpose, mirrored by the order of sourceRows and the sign of
    // columnStep. For example, with columnStep -1, column0 9 and y0 0, rows 0, 1 and 2 read
    // columns 9, 8 and 7.
    template <int Bytes> void quarterTilePortable(const QuarterTile& t)
    {
        for (int y = t.y0; y < t.y1; ++y) {
            const int column = t.column0 + t.columnStep * (y - t.y0);
            std::uint32_t* out = t.targetRows[y];
            for (int x = t.x0; x < t.x1; ++x)
                out[x] = wordAt<Bytes>(t.sourceRows[x], column, t.keep);
        }
    }

    // Writes nothing and reports 0 pixels done, so every pixel of the run is left to the caller.
    int bilinearInsidePortable(const TurnRun&, std::uint32_t*) { return 0; }

    // The member order is the bilinear run kernel, then the quarter-tile copier for 4-byte pixels,
    // then the one for 3-byte pixels; the vector tables use the same order.
    const Kernels kPortable = { bilinearInsidePortable, quarterTilePortable<4>, quarterTilePortable<3> };

#if defined(QUILL_KERNELS_X86)
// Functions marked with this macro are compiled for AVX2 on their own; they are reached only
// through kAvx2 and kAvx512, which kernels() hands out only for the AVX2 kernel set.
#define QUILL_AVX2 __attribute__((target("avx2")))

    // ---------------------------------------------------------------------
    // AVX2 kernels

    // 8 x 8 transpose of 32-bit lanes: out[j] lane k = in[k] lane j.
    QUILL_AVX2 inline void transpose8(__m256i r[8])
    {
        // There are three stages: a 32-bit interleave of row pairs, then a 64-bit interleave of
        // those results, then an exchange of 128-bit halves. The unpack instructions work within
        // each 128-bit half, so the last stage is needed to move values across halves.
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
            // keep is the tile's keep word repeated in every lane, so the bytes that survive match
            // those of the portable word32.
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * std::size_t(column)));
            return _mm256_and_si256(v, keep);
        } else {
            // 24 bytes as six words (a masked load reads nothing beyond them), the
            // first four pixels to the low half, the last four to the high half,
            // then each pixel's three bytes spread to a word.
            const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
            const __m256i v = _mm256_maskload_epi32(reinterpret_cast<const int*>(row + 3 * std::size_t(column)), six);
            // With the word order 0,1,2,2 | 3,4,5,5, the low half receives bytes 0-11 and the high
            // half bytes 12-23; the repeated word only fills the fourth slot, which the shuffle
            // never reads.
            const __m256i halves = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
            const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            // Within each half, bytes 3k to 3k+2 go to word k and an index of -1 writes 0, so both
            // halves use the same pattern.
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
        // Sizes are rounded down to whole 8-pixel blocks counted from x0 and y0. For example, x0
        // 0, x1 21, y0 0 and y1 19 give 16 and 16; the column strip 16-20 and the row strip 16-18
        // are left to the portable loop below.
        const int blockEndY = t.y0 + (t.y1 - t.y0) / 8 * 8;
        const int blockEndX = t.x0 + (t.x1 - t.x0) / 8 * 8;
        // Stream stores need aligned addresses. When x0 is a multiple of 16 pixels (64 bytes) and
        // every streamed row starts on a 64-byte boundary, each pair of 32-byte stores fills
        // exactly one cache line. A single misaligned row turns streaming off for the whole tile.
        bool streaming = t.streaming && (t.x0 % 16) == 0;
        for (int y = t.y0; y < blockEndY && streaming; ++y)
            streaming = (reinterpret_cast<std::uintptr_t>(t.targetRows[y]) & 63) == 0;
        for (int y = t.y0; y < blockEndY; y += 8) {
            // Target rows y to y+7 read the columns column, column + columnStep, and so on up to
            // column + 7 * columnStep. The block code loads eight consecutive columns, so it
            // relies on columnStep being 1 or -1.
            const int column = t.column0 + t.columnStep * (y - t.y0);
            // The eight columns these target rows read, lowest first.
            const int firstColumn = t.columnStep > 0 ? column : column - 7;
            std::uint32_t* rows[8];
            for (int j = 0; j < 8; ++j)
                rows[j] = t.targetRows[t.columnStep > 0 ? y + j : y + 7 - j];
            int x = t.x0;
            for (; x + 16 <= blockEndX; x += 16) {
                __m256i left[8], right[8];
                // left[k] holds eight pixels of source row x+k, starting at firstColumn. After the
                // transpose, left[j] holds pixels x to x+7 of target row rows[j].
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
            // At most one 8-wide block can remain here, since blockEndX - x is a multiple of 8 and
            // less than 16. Its 32 bytes are only half a cache line, so it uses ordinary stores.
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
        // The right strip covers only rows up to blockEndY, because the bottom strip covers the
        // full width x0 to x1 of the remaining rows; no pixel is written twice.
        if (blockEndX < t.x1) {
            QuarterTile right = t;
            right.x0 = blockEndX;
            right.y1 = blockEndY;
            quarterTilePortable<Bytes>(right);
        }
        if (blockEndY < t.y1) {
            QuarterTile bottom = t;
            bottom.y0 = blockEndY;
            // column0 is moved on to the strip's first row, so the portable loop continues the
            // same sequence of columns.
            bottom.column0 = t.column0 + t.columnStep * (blockEndY - t.y0);
            quarterTilePortable<Bytes>(bottom);
        }
    }

    // (tap, tap) 16-bit pairs of the top and bottom rows times their weight
    // pairs, summed and rounded: (sum + 2^13) >> 14 per byte.
    QUILL_AVX2 inline __m256i bilinearSums(
        __m256i top, __m256i bottom, __m256i topWeights, __m256i bottomWeights, __m256i round)
    {
        // madd multiplies 16-bit pairs and adds each pair, so a lane gets p00*w00 + p10*w10 from
        // the top row and p01*w01 + p11*w11 from the bottom row. Weights of at most 2^14 and taps
        // of at most 255 fit the signed 16-bit inputs and the 32-bit sums. The largest result is
        // (255 * 2^14 + 2^13) >> 14 = 255.
        const __m256i sum
            = _mm256_add_epi32(_mm256_madd_epi16(top, topWeights), _mm256_madd_epi16(bottom, bottomWeights));
        return _mm256_srli_epi32(_mm256_add_epi32(sum, round), 14);
    }

    // Four pixels' tap pairs, 8 bytes each, from byte offsets at[0..3] of `base`.
    QUILL_AVX2 inline __m256i pairs4(const std::uint8_t* base, const std::int32_t* at)
    {
        // Each pixel's 8 bytes start at its tap (x0, y) and include the tap to its right: two
        // whole 4-byte pixels, or two 3-byte pixels in the first six bytes. Pixels at[0] and at[1]
        // land in the low 128-bit half, and at[2] and at[3] in the high half.
        auto two = [base](std::int32_t a, std::int32_t b) {
            const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + a));
            return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(base + b)));
        };
        return _mm256_inserti128_si256(_mm256_castsi128_si256(two(at[0], at[1])), two(at[2], at[3]), 1);
    }

    // Eight pixels at a time. The positions are kept exactly as whole pixels
    // and 31-bit fractions in 32-bit lanes, stepped with a carry; each pixel's
    // two tap pairs are two 8-byte loads (plain loads: they keep more reads in
    // flight than gathers); each byte's weighted sum is formed by pmaddwd on
    // (tap, tap) and (weight, weight) pairs, all below 2^15, so it is the
    // scalar rule's exact integer sum.
    QUILL_AVX2 int bilinearInsideAvx2(const TurnRun& run, std::uint32_t* out)
    {
        constexpr std::int64_t kFractionMask = (std::int64_t(1) << 31) - 1;
        const int groups = run.count / 8;
        // A run shorter than eight pixels is left entirely to the caller.
        if (groups == 0)
            return 0;
        alignas(32) std::int32_t whole[2][8], fraction[2][8];
        // Lane k starts at pixel k of the run. Each position is split into whole pixels, using an
        // arithmetic shift so negative positions round down, and a 31-bit fraction. For example, u
        // = 3 * 2^31 + 2^30 gives whole part 3 and fraction 2^30, which is half a pixel.
        for (int k = 0; k < 8; ++k) {
            const std::int64_t u = run.u + k * run.stepU, v = run.v + k * run.stepV;
            whole[0][k] = std::int32_t(u >> 31);
            fraction[0][k] = std::int32_t(u & kFractionMask);
            whole[1][k] = std::int32_t(v >> 31);
            fraction[1][k] = std::int32_t(v & kFractionMask);
        }
        __m256i wu = _mm256_load_si256(reinterpret_cast<const __m256i*>(whole[0]));
        __m256i fu = _mm256_load_si256(reinterpret_cast<const __m256i*>(fraction[0]));
        __m256i wv = _mm256_load_si256(reinterpret_cast<const __m256i*>(whole[1]));
        __m256i fv = _mm256_load_si256(reinterpret_cast<const __m256i*>(fraction[1]));
        // Each group moves every lane on by 8 steps. A negative step splits into a whole part
        // rounded down and a non-negative fraction: -2^30 becomes whole part -1 and fraction 2^30.
        const std::int64_t stepU8 = 8 * run.stepU, stepV8 = 8 * run.stepV;
        const __m256i stepWholeU = _mm256_set1_epi32(std::int32_t(stepU8 >> 31));
        const __m256i stepFractionU = _mm256_set1_epi32(std::int32_t(stepU8 & kFractionMask));
        const __m256i stepWholeV = _mm256_set1_epi32(std::int32_t(stepV8 >> 31));
        const __m256i stepFractionV = _mm256_set1_epi32(std::int32_t(stepV8 & kFractionMask));
        const __m256i mask31 = _mm256_set1_epi32(0x7FFFFFFF);
        // 128 is the weight scale on each axis, from 7 bits of fraction, so gx = 128 - fx and gy =
        // 128 - fy.
        const __m256i one28 = _mm256_set1_epi32(128);
        const __m256i round = _mm256_set1_epi32(1 << 13);
        const __m256i zero = _mm256_setzero_si256();
        const bool wide = run.bytesPerPixel == 4;
        const __m256i rowStep = _mm256_set1_epi32(std::int32_t(run.rowBytes));
        const std::int64_t below = run.rowBytes;
        // A 4-byte source with run.opacity keeps all four of its bytes. Any other source keeps
        // blue, green and red and has opacity 255 ORed in, so an opaque pixel is already its own
        // premultiplied value.
        const __m256i opaque = _mm256_set1_epi32(wide && run.opacity ? 0 : int(0xFF000000u));
        const __m256i keep = _mm256_set1_epi32(wide && run.opacity ? -1 : 0x00FFFFFF);
        // Within each pixel's 8 bytes, bytes 0-3 are the left tap and bytes 4-7 the right tap; the
        // pattern 0,4,1,5,... pairs each byte of the left tap with the same byte of the right tap.
        const __m256i pairBytes = _mm256_setr_epi8(
            0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        // Six bytes B G R B G R spread to B G R 0 twice.
        const __m256i spread24 = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 8, 9, 10, -1, 11, 12, 13, -1, 0, 1, 2, -1,
            3, 4, 5, -1, 8, 9, 10, -1, 11, 12, 13, -1);
        // Each pick list copies one pixel's weight word into the four lanes of a 128-bit half,
        // matching the pixels that the widened tap registers hold.
        const __m256i pick02 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
        const __m256i pick13 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
        const __m256i pick46 = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6);
        const __m256i pick57 = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
        const std::uint8_t* top = run.pixels;
        const std::uint8_t* bottom = run.pixels + below;
        alignas(32) std::int32_t at[8];
        for (int g = 0; g < groups; ++g) {
            // This is the byte offset of each lane's top-left tap from run.pixels: wv rows of
            // rowBytes plus wu pixels of 4 or 3 bytes, where 3 * wu is computed as wu + wu + wu.
            // For example, wu 5, wv 2, 3-byte pixels and rowBytes 1200 give 2400 + 15 = 2415.
            const __m256i column = wide ? _mm256_slli_epi32(wu, 2) : _mm256_add_epi32(wu, _mm256_add_epi32(wu, wu));
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_mullo_epi32(wv, rowStep), column));
            if (run.prefetch != 0)
                for (int k = 0; k < 8; ++k) {
                    // Requests the bytes run.prefetch beyond each tap, in both rows, into cache; a
                    // value of 0 skips this.
                    const auto ahead = reinterpret_cast<std::uintptr_t>(top) + std::uintptr_t(at[k] + run.prefetch);
                    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + std::uintptr_t(below)), _MM_HINT_T0);
                }
            // The taps are read with no bounds checks, so every pixel of the run needs all four of
            // its taps inside the source.
            __m256i top0 = pairs4(top, at), top1 = pairs4(top, at + 4);
            __m256i bottom0 = pairs4(bottom, at), bottom1 = pairs4(bottom, at + 4);
            if (wide) {
                top0 = _mm256_or_si256(_mm256_and_si256(top0, keep), opaque);
                top1 = _mm256_or_si256(_mm256_and_si256(top1, keep), opaque);
                bottom0 = _mm256_or_si256(_mm256_and_si256(bottom0, keep), opaque);
                bottom1 = _mm256_or_si256(_mm256_and_si256(bottom1, keep), opaque);
            } else {
                top0 = _mm256_or_si256(_mm256_shuffle_epi8(top0, spread24), opaque);
                top1 = _mm256_or_si256(_mm256_shuffle_epi8(top1, spread24), opaque);
                bottom0 = _mm256_or_si256(_mm256_shuffle_epi8(bottom0, spread24), opaque);
                bottom1 = _mm256_or_si256(_mm256_shuffle_epi8(bottom1, spread24), opaque);
            }
            // Bytes of a pair interleaved: (b00, b10, g00, g10, r00, r10, a00, a10).
            top0 = _mm256_shuffle_epi8(top0, pairBytes);
            top1 = _mm256_shuffle_epi8(top1, pairBytes);
            bottom0 = _mm256_shuffle_epi8(bottom0, pairBytes);
            bottom1 = _mm256_shuffle_epi8(bottom1, pairBytes);
            // These are the top 7 bits of the 31-bit fraction, 0 to 127, which is the rule's
            // floor(U / 2^24) mod 128.
            const __m256i fx = _mm256_srli_epi32(fu, 24), fy = _mm256_srli_epi32(fv, 24);
            const __m256i gx = _mm256_sub_epi32(one28, fx), gy = _mm256_sub_epi32(one28, fy);
            // (w00, w10) and (w01, w11) as 16-bit pairs per pixel.
            const __m256i topWeights
                = _mm256_or_si256(_mm256_mullo_epi32(gx, gy), _mm256_slli_epi32(_mm256_mullo_epi32(fx, gy), 16));
            // For example, fx 32 and fy 96 give gx 96 and gy 32, so w00 = 3072, w10 = 1024, w01 =
            // 9216 and w11 = 3072, which add up to 16384.
            const __m256i bottomWeights
                = _mm256_or_si256(_mm256_mullo_epi32(gx, fy), _mm256_slli_epi32(_mm256_mullo_epi32(fx, fy), 16));
            // Widened, a register holds one pixel per 128-bit half: {0, 2},
            // {1, 3}, {4, 6}, {5, 7}; their weights are put beside them.
            const __m256i s0 = bilinearSums(_mm256_unpacklo_epi8(top0, zero), _mm256_unpacklo_epi8(bottom0, zero),
                _mm256_permutevar8x32_epi32(topWeights, pick02), _mm256_permutevar8x32_epi32(bottomWeights, pick02),
                round);
            const __m256i s1 = bilinearSums(_mm256_unpackhi_epi8(top0, zero), _mm256_unpackhi_epi8(bottom0, zero),
                _mm256_permutevar8x32_epi32(topWeights, pick13), _mm256_permutevar8x32_epi32(bottomWeights, pick13),
                round);
            const __m256i s2 = bilinearSums(_mm256_unpacklo_epi8(top1, zero), _mm256_unpacklo_epi8(bottom1, zero),
                _mm256_permutevar8x32_epi32(topWeights, pick46), _mm256_permutevar8x32_epi32(bottomWeights, pick46),
                round);
            const __m256i s3 = bilinearSums(_mm256_unpackhi_epi8(top1, zero), _mm256_unpackhi_epi8(bottom1, zero),
                _mm256_permutevar8x32_epi32(topWeights, pick57), _mm256_permutevar8x32_epi32(bottomWeights, pick57),
                round);
            // Halves: {0, 1, 4, 5} and {2, 3, 6, 7} in 8-byte units; put in order.
            const __m256i packed = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_packus_epi32(s0, s1), _mm256_packus_epi32(s2, s3)), 0xD8);
            // The eight finished pixels go to out[8g] through out[8g+7], and out needs no
            // alignment.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), packed);
            // A fraction plus the step's fraction is below 2^32, so bit 31 is exactly the carry
            // into the whole part before the fraction is masked back to 31 bits. Every lane
            // therefore stays exactly at u + (8g + k) * stepU, with no drift.
            fu = _mm256_add_epi32(fu, stepFractionU);
            wu = _mm256_add_epi32(_mm256_add_epi32(wu, stepWholeU), _mm256_srli_epi32(fu, 31));
            fu = _mm256_and_si256(fu, mask31);
            fv = _mm256_add_epi32(fv, stepFractionV);
            wv = _mm256_add_epi32(_mm256_add_epi32(wv, stepWholeV), _mm256_srli_epi32(fv, 31));
            fv = _mm256_and_si256(fv, mask31);
        }
        // This counts the pixels written from the start of the run; the last count % 8 pixels are
        // left to the caller.
        return 8 * groups;
    }

    const Kernels kAvx2 = { bilinearInsideAvx2, quarterTileAvx2<4>, quarterTileAvx2<3> };

    // ---------------------------------------------------------------------
    // AVX-512 (F, BW): the turn by any angle sixteen pixels at a time

#define QUILL_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// GCC 12's AVX-512 headers fill the unused source of their masked builtins
// with an undefined vector, which its own flow analysis then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

    // Eight pixels' tap pairs, 8 bytes each, from byte offsets at[0..7] of `base`.
    QUILL_AVX512 inline __m512i pairs8(const std::uint8_t* base, const std::int32_t* at)
    {
        // Lane L, for L from 0 to 3, holds the tap pairs of pixels at[2L] and at[2L+1].
        return _mm512_inserti64x4(_mm512_castsi256_si512(pairs4(base, at)), pairs4(base, at + 4), 1);
    }

    // The AVX2 kernel's steps on sixteen pixels: a 128-bit lane of the tap
    // registers holds two pixels' tap pairs, so the widened sums hold pixels
    // {0, 2, 4, 6}, {1, 3, 5, 7}, {8, 10, 12, 14} and {9, 11, 13, 15}, one per
    // lane. The last pixels, fewer than sixteen, go to the AVX2 kernel.
    QUILL_AVX512 int bilinearInsideAvx512(const TurnRun& run, std::uint32_t* out)
    {
        constexpr std::int64_t kFractionMask = (std::int64_t(1) << 31) - 1;
        // groups may be 0, in which case the whole run goes to the AVX2 kernel at the end.
        const int groups = run.count / 16;
        alignas(64) std::int32_t whole[2][16], fraction[2][16];
        for (int k = 0; k < 16; ++k) {
            const std::int64_t u = run.u + k * run.stepU, v = run.v + k * run.stepV;
            whole[0][k] = std::int32_t(u >> 31);
            fraction[0][k] = std::int32_t(u & kFractionMask);
            whole[1][k] = std::int32_t(v >> 31);
            fraction[1][k] = std::int32_t(v & kFractionMask);
        }
        __m512i wu = _mm512_load_si512(whole[0]);
        __m512i fu = _mm512_load_si512(fraction[0]);
        __m512i wv = _mm512_load_si512(whole[1]);
        __m512i fv = _mm512_load_si512(fraction[1]);
        const std::int64_t stepU16 = 16 * run.stepU, stepV16 = 16 * run.stepV;
        const __m512i stepWholeU = _mm512_set1_epi32(std::int32_t(stepU16 >> 31));
        const __m512i stepFractionU = _mm512_set1_epi32(std::int32_t(stepU16 & kFractionMask));
        const __m512i stepWholeV = _mm512_set1_epi32(std::int32_t(stepV16 >> 31));
        const __m512i stepFractionV = _mm512_set1_epi32(std::int32_t(stepV16 & kFractionMask));
        const __m512i mask31 = _mm512_set1_epi32(0x7FFFFFFF);
        const __m512i one28 = _mm512_set1_epi32(128);
        const __m512i round = _mm512_set1_epi32(1 << 13);
        const __m512i zero = _mm512_setzero_si512();
        const bool wide = run.bytesPerPixel == 4;
        const __m512i rowStep = _mm512_set1_epi32(std::int32_t(run.rowBytes));
        const std::int64_t below = run.rowBytes;
        const __m512i opaque = _mm512_set1_epi32(wide && run.opacity ? 0 : int(0xFF000000u));
        const __m512i keep = _mm512_set1_epi32(wide && run.opacity ? -1 : 0x00FFFFFF);
        // These are the AVX2 byte patterns repeated in all four 128-bit lanes, because the byte
        // shuffles work within each lane.
        const __m512i pairBytes
            = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
        const __m512i spread24
            = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 8, 9, 10, -1, 11, 12, 13, -1));
        // pickEven0 places the weights of pixels 0, 2, 4 and 6 one per lane, matching s0; the
        // other three lists match s1, s2 and s3 in the same way.
        const __m512i pickEven0 = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
        const __m512i pickOdd0 = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
        const __m512i pickEven8 = _mm512_setr_epi32(8, 8, 8, 8, 10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14, 14);
        const __m512i pickOdd8 = _mm512_setr_epi32(9, 9, 9, 9, 11, 11, 11, 11, 13, 13, 13, 13, 15, 15, 15, 15);
        // Dword 4L + i of the packed result holds pixel 2L, 2L+1, 8+2L or 9+2L for i = 0 to 3.
        // This list gathers them into order: output dword 2 takes dword 4 (pixel 2), and output
        // dword 8 takes dword 2 (pixel 8).
        const __m512i inOrder = _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        const std::uint8_t* top = run.pixels;
        const std::uint8_t* bottom = run.pixels + below;
        alignas(64) std::int32_t at[16];
        for (int g = 0; g < groups; ++g) {
            const __m512i column = wide ? _mm512_slli_epi32(wu, 2) : _mm512_add_epi32(wu, _mm512_add_epi32(wu, wu));
            _mm512_store_si512(at, _mm512_add_epi32(_mm512_mullo_epi32(wv, rowStep), column));
            if (run.prefetch != 0)
                for (int k = 0; k < 16; ++k) {
                    const auto ahead = reinterpret_cast<std::uintptr_t>(top) + std::uintptr_t(at[k] + run.prefetch);
                    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + std::uintptr_t(below)), _MM_HINT_T0);
                }
            __m512i top0 = pairs8(top, at), top1 = pairs8(top, at + 8);
            __m512i bottom0 = pairs8(bottom, at), bottom1 = pairs8(bottom, at + 8);
            if (wide) {
                top0 = _mm512_or_si512(_mm512_and_si512(top0, keep), opaque);
                top1 = _mm512_or_si512(_mm512_and_si512(top1, keep), opaque);
                bottom0 = _mm512_or_si512(_mm512_and_si512(bottom0, keep), opaque);
                bottom1 = _mm512_or_si512(_mm512_and_si512(bottom1, keep), opaque);
            } else {
                top0 = _mm512_or_si512(_mm512_shuffle_epi8(top0, spread24), opaque);
                top1 = _mm512_or_si512(_mm512_shuffle_epi8(top1, spread24), opaque);
                bottom0 = _mm512_or_si512(_mm512_shuffle_epi8(bottom0, spread24), opaque);
                bottom1 = _mm512_or_si512(_mm512_shuffle_epi8(bottom1, spread24), opaque);
            }
            top0 = _mm512_shuffle_epi8(top0, pairBytes);
            top1 = _mm512_shuffle_epi8(top1, pairBytes);
            bottom0 = _mm512_shuffle_epi8(bottom0, pairBytes);
            bottom1 = _mm512_shuffle_epi8(bottom1, pairBytes);
            const __m512i fx = _mm512_srli_epi32(fu, 24), fy = _mm512_srli_epi32(fv, 24);
            const __m512i gx = _mm512_sub_epi32(one28, fx), gy = _mm512_sub_epi32(one28, fy);
            const __m512i topWeights
                = _mm512_or_si512(_mm512_mullo_epi32(gx, gy), _mm512_slli_epi32(_mm512_mullo_epi32(fx, gy), 16));
            const __m512i bottomWeights
                = _mm512_or_si512(_mm512_mullo_epi32(gx, fy), _mm512_slli_epi32(_mm512_mullo_epi32(fx, fy), 16));
            // This is the AVX2 bilinearSums, but with a full cross-lane permute to place the
            // weights.
            auto sums = [&](__m512i t, __m512i b, __m512i pick) QUILL_AVX512 {
                const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(t, _mm512_permutexvar_epi32(pick, topWeights)),
                    _mm512_madd_epi16(b, _mm512_permutexvar_epi32(pick, bottomWeights)));
                return _mm512_srli_epi32(_mm512_add_epi32(sum, round), 14);
            };
            const __m512i s0 = sums(_mm512_unpacklo_epi8(top0, zero), _mm512_unpacklo_epi8(bottom0, zero), pickEven0);
            const __m512i s1 = sums(_mm512_unpackhi_epi8(top0, zero), _mm512_unpackhi_epi8(bottom0, zero), pickOdd0);
            const __m512i s2 = sums(_mm512_unpacklo_epi8(top1, zero), _mm512_unpacklo_epi8(bottom1, zero), pickEven8);
            const __m512i s3 = sums(_mm512_unpackhi_epi8(top1, zero), _mm512_unpackhi_epi8(bottom1, zero), pickOdd8);
            // Lane L: pixels 2L, 2L + 1, 8 + 2L, 9 + 2L; put in order.
            const __m512i packed = _mm512_permutexvar_epi32(
                inOrder, _mm512_packus_epi16(_mm512_packus_epi32(s0, s1), _mm512_packus_epi32(s2, s3)));
            _mm512_storeu_si512(out + 16 * g, packed);
            fu = _mm512_add_epi32(fu, stepFractionU);
            wu = _mm512_add_epi32(_mm512_add_epi32(wu, stepWholeU), _mm512_srli_epi32(fu, 31));
            fu = _mm512_and_si512(fu, mask31);
            fv = _mm512_add_epi32(fv, stepFractionV);
            wv = _mm512_add_epi32(_mm512_add_epi32(wv, stepWholeV), _mm512_srli_epi32(fv, 31));
            fv = _mm512_and_si512(fv, mask31);
        }
        // The rest of the run starts at pixel 16 * groups, with its positions recomputed exactly
        // in 64 bits, so the AVX2 groups and the caller's remainder line up with the pixels
        // already written.
        TurnRun rest = run;
        rest.u += 16 * groups * run.stepU;
        rest.v += 16 * groups * run.stepV;
        rest.count -= 16 * groups;
        // The total is 16 pixels per group here plus the AVX2 kernel's multiples of 8, which
        // leaves count % 8 pixels to the caller.
        return 16 * groups + bilinearInsideAvx2(rest, out + 16 * groups);
    }

    const Kernels kAvx512 = { bilinearInsideAvx512, quarterTileAvx2<4>, quarterTileAvx2<3> };

    // Relaxed ordering is enough, because the flag only switches which table kernels() returns and
    // guards no other data.
    std::atomic<bool> widerAllowed { true };

    bool processorHasAvx512()
    {
        // The processor is asked only on the first call; C++ static initialisation makes that
        // first call thread-safe.
        static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
        return has;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef QUILL_AVX512
#undef QUILL_AVX2
#endif

} // namespace

// The choice is made on every call. The AVX2 set gets the AVX-512 table when the processor has
// AVX-512 F and BW and allowWiderKernels has not turned it off. The SSE2 and portable sets, and
// builds without x86 kernels, get the portable table.
const Kernels& kernels()
{
#if defined(QUILL_KERNELS_X86)
    switch (activeKernelSet()) {
    case KernelSet::Avx2:
        return processorHasAvx512() && widerAllowed.load(std::memory_order_relaxed) ? kAvx512 : kAvx2;
    case KernelSet::Sse2:
    case KernelSet::Portable:
        break;
    }
#endif
    return kPortable;
}

// Reports only what the processor offers, whatever allowWiderKernels was given and whichever
// kernel set is active.
bool hasWiderKernels()
{
#if defined(QUILL_KERNELS_X86)
    return processorHasAvx512();
#else
    return false;
#endif
}

// The change takes effect at the next kernels() call; a table fetched earlier keeps its kernels.
void allowWiderKernels(bool allowed)
{
#if defined(QUILL_KERNELS_X86)
    widerAllowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

} // namespace quill::rotate
