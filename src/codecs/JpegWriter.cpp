#include "JpegWriter.h"

#include "JpegError.h"
#include "JpegWriterKernels.h"
#include "SaveFormats.h"
#include "pixel/Errors.h"
#include "pixel/Parallel.h"
#include "pixel/Progress.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace quill {

namespace {
    constexpr std::size_t kDestinationBytes = std::size_t(1) << 16;
    constexpr int kMcuRows = 16;
    // Below this many pixels libjpeg's own conversion is as fast as ours.
    constexpr double kCoefficientsMinPixels = 256 * 256;

    // One libjpeg compressor writing to a ByteSink, destroyed on every path.
    // libjpeg's destination callbacks find it through cinfo.dest, its first member.
    struct Compressor {
        struct Destination {
            jpeg_destination_mgr pub {};
            ByteSink* sink = nullptr;
            std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kDestinationBytes);
        };

        explicit Compressor(ByteSink& out)
        {
            cinfo.err = jpeg::attachErrorManager(err);
            dest.pub.init_destination = initDestination;
            dest.pub.empty_output_buffer = emptyOutputBuffer;
            dest.pub.term_destination = termDestination;
            dest.sink = &out;
        }
        Compressor(const Compressor&) = delete;
        Compressor& operator=(const Compressor&) = delete;
        // Safe also when jpeg_create_compress never ran or failed part way: the
        // struct starts zeroed and libjpeg skips a null memory manager.
        ~Compressor() { jpeg_destroy_compress(&cinfo); }

        jpeg_compress_struct cinfo {};
        jpeg::ErrorManager err;
        Destination dest;

    private:
        static Destination& of(j_compress_ptr cinfo) { return *reinterpret_cast<Destination*>(cinfo->dest); }

        // A failing sink's exception is parked in the error manager and libjpeg is
        // left as after any error of its own.
        static void deliver(j_compress_ptr cinfo, std::size_t bytes)
        {
            std::exception_ptr failure;
            try {
                of(cinfo).sink->write(of(cinfo).buffer.data(), bytes);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                jpeg::jumpWithPending(reinterpret_cast<j_common_ptr>(cinfo), std::move(failure));
        }

        static void initDestination(j_compress_ptr cinfo)
        {
            of(cinfo).pub.next_output_byte = of(cinfo).buffer.data();
            of(cinfo).pub.free_in_buffer = kDestinationBytes;
        }

        static boolean emptyOutputBuffer(j_compress_ptr cinfo)
        {
            deliver(cinfo, kDestinationBytes);
            initDestination(cinfo);
            return TRUE;
        }

        static void termDestination(j_compress_ptr cinfo)
        {
            deliver(cinfo, kDestinationBytes - of(cinfo).pub.free_in_buffer);
        }
    };

    // The steps that call into libjpeg, each its own setjmp frame (see JpegError.h):
    // false after an error, which fail() then throws.

    // Creates the compressor and applies every setting; nothing is written yet.
    bool configureGuarded(Compressor& c, int width, int height, int quality)
    {
        if (setjmp(c.err.jump))
            return false;
        jpeg_compress_struct& cinfo = c.cinfo;
        jpeg_create_compress(&cinfo);
        cinfo.dest = &c.dest.pub;
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo); // YCbCr, Y 2x2 and Cb, Cr 1x1, standard Huffman tables
        jpeg_set_quality(&cinfo, quality, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.smoothing_factor = 0;
        cinfo.write_JFIF_header = TRUE;
        cinfo.JFIF_major_version = 1;
        cinfo.JFIF_minor_version = 1;
        cinfo.density_unit = 0;
        cinfo.X_density = 1;
        cinfo.Y_density = 1;
        cinfo.write_Adobe_marker = FALSE;
        cinfo.optimize_coding = FALSE;
        cinfo.restart_interval = 0;
        cinfo.restart_in_rows = 0;
        return true;
    }

    // The caller's segments, right after the JFIF APP0 libjpeg has just written.
    void writeSegments(jpeg_compress_struct& cinfo, const std::vector<JpegSegment>& segments)
    {
        for (const JpegSegment& segment : segments)
            jpeg_write_marker(&cinfo, segment.marker, segment.data.data(), unsigned(segment.data.size()));
    }

    bool startRowsGuarded(Compressor& c, const std::vector<JpegSegment>& segments)
    {
        if (setjmp(c.err.jump))
            return false;
        jpeg_start_compress(&c.cinfo, TRUE);
        writeSegments(c.cinfo, segments);
        return true;
    }

    // Writes up to kMcuRows rows; `written` tells how many libjpeg took.
    bool writeRowsGuarded(Compressor& c, JSAMPROW* rows, int count, int& written)
    {
        if (setjmp(c.err.jump))
            return false;
        written = int(jpeg_write_scanlines(&c.cinfo, rows, JDIMENSION(count)));
        return true;
    }

    // The coefficient interface: libjpeg codes whatever the arrays hold; they
    // are read through cinfo.mem->access_virt_barray, which the caller has
    // pointed at its own source of coefficients. Headers, coding and the end
    // marker are all written by jpeg_finish_compress.
    bool writeCoefficientsGuarded(Compressor& c, jvirt_barray_ptr* arrays, const std::vector<JpegSegment>& segments)
    {
        if (setjmp(c.err.jump))
            return false;
        jpeg_write_coefficients(&c.cinfo, arrays); // writes SOI and the JFIF APP0 at once
        writeSegments(c.cinfo, segments);
        jpeg_finish_compress(&c.cinfo);
        return true;
    }

    bool finishGuarded(Compressor& c)
    {
        if (setjmp(c.err.jump))
            return false;
        jpeg_finish_compress(&c.cinfo);
        return true;
    }

    [[noreturn]] void fail(const Compressor& c) { jpeg::throwJpegError(c.err); }

    // libjpeg converts, downsamples, transforms and codes the BGRX rows itself.
    void encodeRows(const PixelRows& rows, ByteSink& out, const JpegWriteOptions& options)
    {
        Compressor c(out);
        if (!configureGuarded(c, rows.width(), rows.height(), options.quality)
            || !startRowsGuarded(c, options.segments))
            fail(c);
        JSAMPROW batch[kMcuRows];
        progressStage(rows.height());
        for (int y = 0; y < rows.height();) {
            int n = 0;
            for (; n < kMcuRows && y + n < rows.height(); ++n)
                batch[n] = const_cast<JSAMPROW>(rows.row(y + n));
            int written = 0;
            if (!writeRowsGuarded(c, batch, n, written))
                fail(c);
            y += written;
            progressAdvance(written);
        }
        if (!finishGuarded(c))
            fail(c);
    }

    // ---------------------------------------------------------------------
    // Our own samples and coefficients, libjpeg's coding.

    constexpr int kChromaBandRows = kMcuRows / 2;

    // The planes of one MCU row (a band of kMcuRows picture rows): Y at full
    // resolution, Cb and Cr averaged 2 x 2.
    struct Band {
        std::uint8_t* y[kMcuRows];
        std::uint8_t* cb[kChromaBandRows];
        std::uint8_t* cr[kChromaBandRows];
    };

    // Makes the YCbCr bands of a picture with the samples libjpeg's own
    // preprocessing would make: the right edge is repeated out to whole blocks
    // of each component, an odd last row is doubled before the chroma is
    // averaged, and the last rows of Y and of the averaged chroma are repeated
    // down to a whole MCU row.
    class BandMaker {
    public:
        explicit BandMaker(const PixelRows& rows)
            : rows_(rows)
            , width_(rows.width())
            , height_(rows.height())
            , chromaWidth_((width_ + 15) / 16 * 8)
            , lumaWidth_(2 * chromaWidth_)
        {
            storage_.resize(std::size_t(lumaWidth_) * kMcuRows + 2 * std::size_t(chromaWidth_) * kChromaBandRows
                + 4 * std::size_t(lumaWidth_));
            std::uint8_t* p = storage_.data();
            for (std::uint8_t*& row : band_.y)
                row = p, p += lumaWidth_;
            for (std::uint8_t*& row : band_.cb)
                row = p, p += chromaWidth_;
            for (std::uint8_t*& row : band_.cr)
                row = p, p += chromaWidth_;
            for (std::uint8_t*& row : scratch_)
                row = p, p += lumaWidth_;
        }
        BandMaker(const BandMaker&) = delete;
        BandMaker& operator=(const BandMaker&) = delete;

        int lumaWidth() const { return lumaWidth_; }
        int chromaWidth() const { return chromaWidth_; }

        // The planes of band `index` (rows index * kMcuRows on), valid until the next call.
        const Band& make(int index)
        {
            const jpegwrite::Kernels& k = jpegwrite::kernels();
            std::uint8_t* cb0 = scratch_[0];
            std::uint8_t* cr0 = scratch_[1];
            std::uint8_t* cb1 = scratch_[2];
            std::uint8_t* cr1 = scratch_[3];
            const int top = index * kMcuRows;
            int pairs = 0;
            for (; pairs < kChromaBandRows && top + 2 * pairs < height_; ++pairs) {
                const int row = top + 2 * pairs;
                std::uint8_t* y0 = band_.y[2 * pairs];
                std::uint8_t* y1 = band_.y[2 * pairs + 1];
                k.convertRow(rows_.row(row), width_, lumaWidth_, y0, cb0, cr0);
                if (row + 1 < height_) {
                    k.convertRow(rows_.row(row + 1), width_, lumaWidth_, y1, cb1, cr1);
                    k.averageRows(cb0, cb1, chromaWidth_, band_.cb[pairs]);
                    k.averageRows(cr0, cr1, chromaWidth_, band_.cr[pairs]);
                } else {
                    std::memcpy(y1, y0, std::size_t(lumaWidth_));
                    k.averageRows(cb0, cb0, chromaWidth_, band_.cb[pairs]);
                    k.averageRows(cr0, cr0, chromaWidth_, band_.cr[pairs]);
                }
            }
            for (int r = 2 * pairs; r < kMcuRows; ++r)
                std::memcpy(band_.y[r], band_.y[2 * pairs - 1], std::size_t(lumaWidth_));
            for (int r = pairs; r < kChromaBandRows; ++r) {
                std::memcpy(band_.cb[r], band_.cb[pairs - 1], std::size_t(chromaWidth_));
                std::memcpy(band_.cr[r], band_.cr[pairs - 1], std::size_t(chromaWidth_));
            }
            return band_;
        }

    private:
        const PixelRows& rows_;
        const int width_, height_;
        const int chromaWidth_, lumaWidth_;
        std::vector<std::uint8_t> storage_;
        Band band_;
        std::uint8_t* scratch_[4];
    };

    // libjpeg's divisors for its floating-point DCT (jcdctmgr.c): one over the
    // quantisation value times the AAN scale factors of row and column and 8.
    void floatDivisors(const JQUANT_TBL& table, float* divisors)
    {
        static const double kAanScale[8]
            = { 1.0, 1.387039845, 1.306562965, 1.175875602, 1.0, 0.785694958, 0.541196100, 0.275899379 };
        for (int row = 0, i = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column, ++i)
                divisors[i] = float(1.0 / (double(table.quantval[i]) * kAanScale[row] * kAanScale[column] * 8.0));
    }

    // The quantised coefficients of one part of the picture, one MCU row
    // (band) at a time, made when libjpeg's coefficient controller asks for
    // that row: band i of the part is band firstBand + i of the picture. Every
    // DC coefficient of component c is lowered by dcShift[c]: the coding uses
    // only differences of DC values, and the first one of a part that does not
    // start at the top must be taken from the previous part's last block.
    class CoefficientSource {
    public:
        CoefficientSource(const PixelRows& rows, int firstBand)
            : bands_(rows)
            , firstBand_(firstBand)
            , lumaBlocks_(bands_.lumaWidth() / 8)
            , chromaBlocks_(bands_.chromaWidth() / 8)
            , blocks_(std::size_t(2 * lumaBlocks_ + 2 * chromaBlocks_))
        {
            // Addresses, not elements: an empty picture has no blocks at all.
            rows_[0] = blocks_.data();
            rows_[1] = blocks_.data() + lumaBlocks_;
            rows_[2] = blocks_.data() + 2 * lumaBlocks_;
            rows_[3] = blocks_.data() + 2 * lumaBlocks_ + chromaBlocks_;
        }
        CoefficientSource(const CoefficientSource&) = delete;
        CoefficientSource& operator=(const CoefficientSource&) = delete;

        // Takes the divisors of the compressor's tables (luminance, chrominance).
        void useTables(const jpeg_compress_struct& cinfo)
        {
            floatDivisors(*cinfo.quant_tbl_ptrs[0], divisors_[0]);
            floatDivisors(*cinfo.quant_tbl_ptrs[1], divisors_[1]);
        }

        void shiftDc(const int shift[3]) { std::copy(shift, shift + 3, dcShift_); }

        // Makes band `index` of the picture (not shifted): its blocks stay until the next call.
        void makeBand(int index)
        {
            const Band& band = bands_.make(index);
            const jpegwrite::Kernels& k = jpegwrite::kernels();
            k.forwardDct(band.y, lumaBlocks_, divisors_[0], rows_[0][0]);
            k.forwardDct(band.y + 8, lumaBlocks_, divisors_[0], rows_[1][0]);
            k.forwardDct(band.cb, chromaBlocks_, divisors_[1], rows_[2][0]);
            k.forwardDct(band.cr, chromaBlocks_, divisors_[1], rows_[3][0]);
            made_ = index;
        }

        // The DC value libjpeg's coding ends a band with, per component: the last
        // block of its last row (the dummy blocks libjpeg adds at the right
        // edge repeat that block's DC). `width` is the picture's.
        void lastDc(int width, int dc[3]) const
        {
            dc[0] = rows_[1][(width + 7) / 8 - 1][0];
            dc[1] = rows_[2][chromaBlocks_ - 1][0];
            dc[2] = rows_[3][chromaBlocks_ - 1][0];
        }

        // The last block of the band made last: the final Cr block.
        const JCOEF* lastBlock() const { return rows_[3][chromaBlocks_ - 1]; }

        // libjpeg's access_virt_barray for our arrays: component `component`'s
        // block rows from startRow on, which lie in one band.
        JBLOCKARRAY blocks(int component, JDIMENSION startRow)
        {
            const int band = firstBand_ + int(component == 0 ? startRow / 2 : startRow);
            if (band != made_) {
                makeBand(band);
                // Inside libjpeg nothing may be thrown: the band is counted,
                // and a stop is looked at once the part is coded.
                if (progress_)
                    progress_->count(kMcuRows);
                for (int r = 0; r < 4; ++r) {
                    const int c = r < 2 ? 0 : r - 1;
                    if (dcShift_[c] != 0)
                        for (int b = 0; b < (r < 2 ? lumaBlocks_ : chromaBlocks_); ++b)
                            rows_[r][b][0] = JCOEF(rows_[r][b][0] - dcShift_[c]);
                }
            }
            return component == 0 ? &rows_[0] : &rows_[component + 1];
        }

    private:
        BandMaker bands_;
        const int firstBand_;
        const int lumaBlocks_, chromaBlocks_;
        std::vector<JBLOCK> blocks_;
        JBLOCKROW rows_[4]; // Y upper and lower block row, Cb, Cr
        float divisors_[2][64] = {};
        int dcShift_[3] = { 0, 0, 0 };
        int made_ = -1;
        Progress* const progress_ = currentProgress(); // of the thread that codes the part
    };

    // Our arrays are addresses in this table, one per component: libjpeg hands
    // them back to access_virt_barray and never looks inside.
    char gComponentArrays[3];

    JBLOCKARRAY accessBlocks(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION, boolean)
    {
        auto* source = static_cast<CoefficientSource*>(cinfo->client_data);
        const int component = int(reinterpret_cast<char*>(array) - gComponentArrays);
        return source->blocks(component, startRow);
    }

    // A compressor of `height` rows set up to take its coefficients from `source`.
    void beginPart(Compressor& c, CoefficientSource& source, int width, int height, int quality)
    {
        if (!configureGuarded(c, width, height, quality))
            fail(c);
        source.useTables(c.cinfo);
        c.cinfo.client_data = &source;
        c.cinfo.mem->access_virt_barray = accessBlocks;
    }

    void codePart(Compressor& c, const std::vector<JpegSegment>& segments = {})
    {
        jvirt_barray_ptr arrays[3];
        for (int i = 0; i < 3; ++i)
            arrays[i] = reinterpret_cast<jvirt_barray_ptr>(&gComponentArrays[i]);
        if (!writeCoefficientsGuarded(c, arrays, segments))
            fail(c);
        if (Progress* progress = currentProgress())
            progress->checkCancelled();
    }

    // Whether the entropy-coded data of a block (AC table `ac`) ends with a 0
    // bit: its last code is the end-of-block code unless the last coefficient
    // is non-zero, whose value's bits then come last.
    bool blockEndsWithZeroBit(const JCOEF* block, const JHUFF_TBL& ac)
    {
        if (block[63] != 0)
            return ((block[63] > 0 ? block[63] : block[63] - 1) & 1) == 0;
        // Canonical codes, shortest first: find the end-of-block symbol (0).
        unsigned code = 0;
        for (int length = 1, k = 0; length <= 16; ++length, code <<= 1)
            for (int i = 0; i < ac.bits[length]; ++i, ++k, ++code)
                if (ac.huffval[k] == 0)
                    return (code & 1) == 0;
        return false;
    }

    // Whether the coded data of the picture's band `band` ends with a 0 bit (its
    // last block is the band's last Cr block).
    bool bandEndsWithZeroBit(CoefficientSource& probe, const jpeg_compress_struct& cinfo, int band)
    {
        probe.makeBand(band);
        return blockEndsWithZeroBit(probe.lastBlock(), *cinfo.ac_huff_tbl_ptrs[1]);
    }

    // The top part's file, passed on to the output as it comes, with the
    // whole picture's height in its frame header and the last three bytes (the
    // last data byte and the end marker) held back for the join.
    class TopPartSink : public ByteSink {
    public:
        TopPartSink(ByteSink& out, int height)
            : out_(out)
            , height_(height)
        {
        }

        void write(const void* data, std::size_t size) override
        {
            const auto* p = static_cast<const std::uint8_t*>(data);
            held_.insert(held_.end(), p, p + size);
            if (!patched_)
                patchHeight();
            // Until the frame header is patched everything is held: the
            // caller's segments may push it past libjpeg's first buffer.
            if (patched_ && held_.size() > kHeld) {
                out_.write(held_.data(), held_.size() - kHeld);
                held_.erase(held_.begin(), held_.end() - kHeld);
            }
        }

        // The last data byte, once the part is complete (its end marker follows).
        std::optional<std::uint8_t> lastDataByte() const
        {
            if (!patched_ || held_.size() != kHeld || held_[1] != 0xFF || held_[2] != JPEG_EOI)
                return std::nullopt;
            return held_[0];
        }

    private:
        static constexpr std::size_t kHeld = 3;

        // The held bytes start with SOI, then segments up to the frame's.
        void patchHeight()
        {
            std::size_t i = 2;
            while (i + 7 <= held_.size() && held_[i] == 0xFF) {
                if (held_[i + 1] == 0xC0) {
                    held_[i + 5] = std::uint8_t(height_ >> 8);
                    held_[i + 6] = std::uint8_t(height_);
                    patched_ = true;
                    return;
                }
                i += 2 + (std::size_t(held_[i + 2]) << 8 | held_[i + 3]);
            }
        }

        ByteSink& out_;
        const int height_;
        std::vector<std::uint8_t> held_;
        bool patched_ = false;
    };

    // The entropy-coded data of a libjpeg file: after the SOS segment, before the
    // end marker; empty when the file is not laid out so.
    std::pair<const std::uint8_t*, const std::uint8_t*> scanDataOf(const std::vector<std::uint8_t>& f)
    {
        std::size_t i = 2;
        while (i + 4 <= f.size() && f[i] == 0xFF) {
            const std::size_t length = std::size_t(f[i + 2]) << 8 | f[i + 3];
            if (f[i + 1] == 0xDA) {
                const std::size_t start = i + 2 + length;
                if (start + 3 > f.size() || f[f.size() - 2] != 0xFF || f[f.size() - 1] != JPEG_EOI)
                    break;
                return { f.data() + start, f.data() + f.size() - 2 };
            }
            i += 2 + length;
        }
        return { nullptr, nullptr };
    }

    // Writes the end of the whole picture's file: the top part's last data byte
    // `last` joined bit for bit with the bottom part's entropy-coded data
    // [from, to), byte stuffing redone, and the end marker. Each part's coding
    // pads its last byte with 1 bits; both parts' data end with a 0 bit, so
    // that padding can be told from data.
    void writeJoined(std::uint8_t last, const std::uint8_t* from, const std::uint8_t* to, ByteSink& out)
    {
        std::vector<std::uint8_t> joined;
        joined.reserve(std::size_t(to - from) + std::size_t(to - from) / 64 + 16);
        const int padding = std::countr_one(unsigned(last));
        if (padding == 0) {
            joined.push_back(last);
            joined.insert(joined.end(), from, to);
        } else {
            const int kept = 8 - padding; // bits of `last` that are data, and bits pending below
            std::uint64_t pending = last >> padding;
            std::uint8_t lastData = 0;
            const std::uint8_t* p = from;
            auto put = [&joined](std::uint8_t byte) {
                joined.push_back(byte);
                if (byte == 0xFF)
                    joined.push_back(0);
            };
            while (p < to) {
                // Eight bytes at a time while none of them, in or out, is 0xFF.
                if (to - p >= 8) {
                    std::uint64_t word;
                    std::memcpy(&word, p, 8);
                    word = __builtin_bswap64(word);
                    const std::uint64_t shifted = pending << (64 - kept) | word >> kept;
                    auto hasFF = [](std::uint64_t v) {
                        const std::uint64_t inverted = ~v;
                        return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
                    };
                    if (!hasFF(word) && !hasFF(shifted)) {
                        const std::uint64_t bytes = __builtin_bswap64(shifted);
                        const auto* b = reinterpret_cast<const std::uint8_t*>(&bytes);
                        joined.insert(joined.end(), b, b + 8);
                        pending = word & ((std::uint64_t(1) << kept) - 1);
                        lastData = std::uint8_t(word);
                        p += 8;
                        continue;
                    }
                }
                const std::uint8_t byte = *p++;
                if (byte == 0xFF)
                    ++p; // the stuffed zero
                lastData = byte;
                pending = pending << 8 | byte;
                put(std::uint8_t(pending >> kept));
                pending &= (std::uint64_t(1) << kept) - 1;
            }
            // The pending bits are the low ones of the bottom's last byte: data
            // unless all of them are its padding.
            if (std::countr_one(unsigned(lastData)) < kept)
                put(std::uint8_t(pending << (8 - kept) | (0xFFu >> kept)));
        }
        joined.push_back(0xFF);
        joined.push_back(JPEG_EOI);
        out.write(joined.data(), joined.size());
    }

    // Pictures from this many pixels up are coded in two parts at once.
    constexpr double kPixelsPerPart = double(1 << 19);
    // How far from the middle the split may move to find a top part whose
    // coded data ends with a 0 bit.
    constexpr int kSplitTries = 8;

    // Our samples and coefficients; libjpeg codes them. A large picture is coded
    // as a top and a bottom part on two threads, each by a compressor of its
    // own: the top part goes to the output as it comes, the bottom part is
    // joined to it at the end into the file one compressor would have made. The
    // split is an MCU row near the middle where the top's coded data ends with
    // a 0 bit; a picture with none such, or whose own data ends with a 1 bit,
    // is coded in one part.
    void encodeCoefficients(const PixelRows& rows, ByteSink& out, const JpegWriteOptions& options)
    {
        progressStage(std::int64_t((rows.height() + kMcuRows - 1) / kMcuRows) * kMcuRows);
        const int width = rows.width(), height = rows.height();
        const int bands = (height + kMcuRows - 1) / kMcuRows;
        // A part beyond libjpeg's size limit would not fail as the whole does.
        const bool withinLimit = width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
        int topBands = 0;
        if (!rows.sequential() && bands >= 2 && withinLimit
            && partsForCost(double(width) * height, kPixelsPerPart, 2) == 2) {
            VectorSink none;
            Compressor tables(none);
            if (!configureGuarded(tables, width, height, options.quality))
                fail(tables);
            CoefficientSource probe(rows, 0);
            probe.useTables(tables.cinfo);
            if (bandEndsWithZeroBit(probe, tables.cinfo, bands - 1))
                for (int k = 0; k < kSplitTries && topBands == 0; ++k) {
                    const int candidate = bands / 2 + (k % 2 ? -(k + 1) / 2 : k / 2);
                    if (candidate >= 1 && candidate < bands && bandEndsWithZeroBit(probe, tables.cinfo, candidate - 1))
                        topBands = candidate;
                }
        }
        if (topBands == 0) {
            Compressor c(out);
            CoefficientSource whole(rows, 0);
            beginPart(c, whole, width, height, options.quality);
            codePart(c, options.segments);
            return;
        }
        TopPartSink topFile(out, height);
        VectorSink bottomFile;
        Compressor topCompressor(topFile), bottomCompressor(bottomFile);
        CoefficientSource top(rows, 0), bottom(rows, topBands);
        parallelParts(2, [&](int part) {
            if (part == 0) {
                beginPart(topCompressor, top, width, topBands * kMcuRows, options.quality);
                codePart(topCompressor, options.segments);
                return;
            }
            beginPart(bottomCompressor, bottom, width, height - topBands * kMcuRows, options.quality);
            // The DC values the top part ends with start the bottom part's differences.
            int lastDc[3];
            bottom.makeBand(topBands - 1);
            bottom.lastDc(width, lastDc);
            bottom.shiftDc(lastDc);
            codePart(bottomCompressor);
        });
        const std::optional<std::uint8_t> last = topFile.lastDataByte();
        const auto [from, to] = scanDataOf(bottomFile.bytes());
        if (!last || !from)
            throw EJPEG("JPEG error #" + std::to_string(JERR_BAD_STATE), "the two parts could not be joined");
        writeJoined(*last, from, to, out);
    }
}

namespace {
    void writeJpegRows(JpegRoute route, const PixelRows& rows, ByteSink& out, const JpegWriteOptions& options)
    {
        if (route == JpegRoute::Automatic)
            route = double(rows.width()) * rows.height() >= kCoefficientsMinPixels ? JpegRoute::Coefficients
                                                                                   : JpegRoute::LibjpegColor;
        if (route == JpegRoute::Coefficients)
            encodeCoefficients(rows, out, options);
        else
            encodeRows(rows, out, options);
    }
}

void writeJpeg(const TBitmap& target, ByteSink& out) { writeJpegBy(JpegRoute::Automatic, target, out); }

void writeJpeg(const TBitmap& target, ByteSink& out, const JpegWriteOptions& options)
{
    writeJpegBy(JpegRoute::Automatic, target, out, options);
}

void writeJpeg(const PixelRows& rows, ByteSink& out, const JpegWriteOptions& options)
{
    writeJpegRows(JpegRoute::Automatic, rows, out, options);
}

void writeJpegBy(JpegRoute route, const TBitmap& target, ByteSink& out, const JpegWriteOptions& options)
{
    writeJpegRows(route, PixelRows(target), out, options);
}

} // namespace quill
