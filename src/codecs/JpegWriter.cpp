#include "JpegWriter.h"

#include "JpegError.h"
#include "JpegWriterKernels.h"
#include "SaveFormats.h"
#include "pixel/Errors.h"
#include "pixel/Parallel.h"
#include "pixel/Progress.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace quill {

namespace {
    constexpr std::size_t kDestinationBytes = std::size_t(1) << 16;
    constexpr int kMcuRows = 16;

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

    // Creates the compressor, applies every setting and writes the headers. With
    // rawData libjpeg takes YCbCr planes, already downsampled; else BGRX rows.
    bool startGuarded(Compressor& c, int width, int height, bool rawData, const JpegWriteOptions& options)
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
        jpeg_set_quality(&cinfo, options.quality, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.smoothing_factor = 0;
        cinfo.raw_data_in = rawData ? TRUE : FALSE;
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
        jpeg_start_compress(&cinfo, TRUE);
        for (const JpegSegment& segment : options.segments)
            jpeg_write_marker(&cinfo, segment.marker, segment.data.data(), unsigned(segment.data.size()));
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

    bool writeRawGuarded(Compressor& c, JSAMPARRAY* planes)
    {
        if (setjmp(c.err.jump))
            return false;
        jpeg_write_raw_data(&c.cinfo, planes, JDIMENSION(kMcuRows));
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

    // Bands a helper may run ahead of libjpeg; each is one MCU row (16 picture rows).
    constexpr int kRingBands = 4;
    constexpr int kChromaBandRows = kMcuRows / 2;

    // The planes of one MCU row as jpeg_write_raw_data takes them.
    struct Band {
        JSAMPROW y[kMcuRows];
        JSAMPROW cb[kChromaBandRows];
        JSAMPROW cr[kChromaBandRows];
    };

    // Makes the YCbCr bands of a picture, on a helper thread a few MCU rows ahead
    // of the consumer when one can be started, in a small ring of buffers that pass
    // to the consumer through one queue and come back through another. The samples
    // are those libjpeg's own preprocessing would make: the right edge is repeated
    // out to whole blocks of each component, an odd last row is doubled before the
    // chroma is averaged, and the last rows of Y and of the averaged chroma are
    // repeated down to a whole MCU row.
    class BandPipeline {
    public:
        explicit BandPipeline(const PixelRows& rows)
            : rows_(rows)
            , width_(rows.width())
            , height_(rows.height())
            , chromaWidth_((width_ + 15) / 16 * 8)
            , lumaWidth_(2 * chromaWidth_)
            , bands_((height_ + kMcuRows - 1) / kMcuRows)
        {
            storage_.resize(bandBytes() * kRingBands + 4 * std::size_t(lumaWidth_));
            std::uint8_t* p = storage_.data();
            for (Band& band : ring_)
                layOut(band, p);
            for (std::uint8_t*& row : scratch_)
                row = p, p += lumaWidth_;
            for (int slot = 0; slot < kRingBands; ++slot)
                free_.push(slot);
            try {
                helper_ = startThread([this] { run(); });
            } catch (const std::system_error&) {
                // No helper: fillBand makes each band itself.
            }
        }
        BandPipeline(const BandPipeline&) = delete;
        BandPipeline& operator=(const BandPipeline&) = delete;
        // Ends the helper early (after a libjpeg error) or joins it after the last band.
        ~BandPipeline()
        {
            free_.close();
            ready_.close();
            if (helper_.joinable())
                helper_.join();
        }

        int bands() const { return bands_; }

        // Fills `to` (rows of the same widths) with band `index`; bands are taken
        // in order from 0.
        void fillBand(int index, const Band& to)
        {
            if (!helper_.joinable()) {
                make(index, to);
                return;
            }
            // The band was written on the helper's core. The DCT reads it eight bytes
            // at a time down the rows, missing the cache at every step; one streaming
            // copy into this thread's buffer is much cheaper, and frees the slot sooner.
            const int slot = *ready_.pop(); // the helper makes every band unless closed
            const Band& from = ring_[slot];
            for (int r = 0; r < kMcuRows; ++r)
                std::memcpy(to.y[r], from.y[r], std::size_t(lumaWidth_));
            for (int r = 0; r < kChromaBandRows; ++r) {
                std::memcpy(to.cb[r], from.cb[r], std::size_t(chromaWidth_));
                std::memcpy(to.cr[r], from.cr[r], std::size_t(chromaWidth_));
            }
            free_.push(slot);
        }

        // A buffer of one band for the consumer, rows pointing into `storage`.
        Band makeBand(std::vector<std::uint8_t>& storage) const
        {
            storage.resize(bandBytes());
            Band band;
            std::uint8_t* p = storage.data();
            layOut(band, p);
            return band;
        }

    private:
        std::size_t bandBytes() const
        {
            return std::size_t(lumaWidth_) * kMcuRows + 2 * std::size_t(chromaWidth_) * kChromaBandRows;
        }

        void layOut(Band& band, std::uint8_t*& p) const
        {
            for (JSAMPROW& row : band.y)
                row = p, p += lumaWidth_;
            for (JSAMPROW& row : band.cb)
                row = p, p += chromaWidth_;
            for (JSAMPROW& row : band.cr)
                row = p, p += chromaWidth_;
        }

        void run()
        {
            for (int index = 0; index < bands_; ++index) {
                std::optional<int> slot = free_.pop();
                if (!slot)
                    return;
                make(index, ring_[*slot]);
                if (!ready_.push(*slot))
                    return;
            }
        }

        void make(int index, const Band& band)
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
                JSAMPROW y0 = band.y[2 * pairs];
                JSAMPROW y1 = band.y[2 * pairs + 1];
                k.convertRow(rows_.row(row), width_, lumaWidth_, y0, cb0, cr0);
                if (row + 1 < height_) {
                    k.convertRow(rows_.row(row + 1), width_, lumaWidth_, y1, cb1, cr1);
                    k.averageRows(cb0, cb1, chromaWidth_, band.cb[pairs]);
                    k.averageRows(cr0, cr1, chromaWidth_, band.cr[pairs]);
                } else {
                    std::memcpy(y1, y0, std::size_t(lumaWidth_));
                    k.averageRows(cb0, cb0, chromaWidth_, band.cb[pairs]);
                    k.averageRows(cr0, cr0, chromaWidth_, band.cr[pairs]);
                }
            }
            for (int r = 2 * pairs; r < kMcuRows; ++r)
                std::memcpy(band.y[r], band.y[2 * pairs - 1], std::size_t(lumaWidth_));
            for (int r = pairs; r < kChromaBandRows; ++r) {
                std::memcpy(band.cb[r], band.cb[pairs - 1], std::size_t(chromaWidth_));
                std::memcpy(band.cr[r], band.cr[pairs - 1], std::size_t(chromaWidth_));
            }
        }

        const PixelRows& rows_;
        const int width_, height_;
        const int chromaWidth_, lumaWidth_;
        const int bands_;
        std::vector<std::uint8_t> storage_;
        Band ring_[kRingBands];
        std::uint8_t* scratch_[4];
        BoundedQueue<int> free_ { kRingBands }; // slots the helper may fill
        BoundedQueue<int> ready_ { kRingBands }; // slots holding the next bands, in order
        std::thread helper_; // last: started once everything above exists
    };

    // libjpeg takes YCbCr bands from the pipeline and does only the DCT and coding.
    void encodePipelined(const PixelRows& rows, ByteSink& out, const JpegWriteOptions& options)
    {
        Compressor c(out);
        if (!startGuarded(c, rows.width(), rows.height(), true, options))
            fail(c);
        BandPipeline pipeline(rows);
        std::vector<std::uint8_t> localStorage;
        Band local = pipeline.makeBand(localStorage);
        JSAMPARRAY planes[3] = { local.y, local.cb, local.cr };
        progressStage(rows.height());
        for (int index = 0; index < pipeline.bands(); ++index) {
            pipeline.fillBand(index, local);
            if (!writeRawGuarded(c, planes))
                fail(c);
            progressAdvance(kMcuRows);
        }
        if (!finishGuarded(c))
            fail(c);
    }

    // libjpeg converts and downsamples the BGRX rows itself.
    void encodeRows(const PixelRows& rows, ByteSink& out, const JpegWriteOptions& options)
    {
        Compressor c(out);
        if (!startGuarded(c, rows.width(), rows.height(), false, options))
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
}

void writeJpeg(const TBitmap& target, ByteSink& out) { writeJpegBy(JpegRoute::Automatic, target, out); }

void writeJpeg(const TBitmap& target, ByteSink& out, const JpegWriteOptions& options)
{
    writeJpegBy(JpegRoute::Automatic, target, out, options);
}

void writeJpegBy(JpegRoute route, const TBitmap& target, ByteSink& out, const JpegWriteOptions& options)
{
    PixelRows rows(target);
    if (route == JpegRoute::Automatic) {
        const bool pipelined = pipelineWorthwhile(std::int64_t(rows.width()) * rows.height());
        route = pipelined ? JpegRoute::Pipelined : JpegRoute::LibjpegColor;
    }
    if (route == JpegRoute::Pipelined)
        encodePipelined(rows, out, options);
    else
        encodeRows(rows, out, options);
}

} // namespace quill
