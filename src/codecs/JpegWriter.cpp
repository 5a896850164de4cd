#include "JpegWriter.h"

#include "SaveFormats.h"
#include "pixel/Errors.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILL_SPIN_PAUSE() _mm_pause()
// The loops below auto-vectorise; AVX2 where the processor has it.
#define QUILL_VECTOR_KERNEL __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define QUILL_SPIN_PAUSE() ((void)0)
#define QUILL_VECTOR_KERNEL __attribute__((optimize("O3")))
#endif

#include <jpeglib.h>

namespace quill {

namespace {
    constexpr std::size_t kDestinationBytes = std::size_t(1) << 16;
    constexpr int kMcuRows = 16;

    // libjpeg reports errors through error_exit, which must not return: it jumps
    // back to the setjmp of the call that owns the codec objects. A failing sink's
    // exception is parked here and rethrown after the jump.
    struct ErrorState {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
        std::exception_ptr pending;
        char text[JMSG_LENGTH_MAX];
    };

    void onError(j_common_ptr cinfo)
    {
        auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
        (*cinfo->err->format_message)(cinfo, state->text);
        std::longjmp(state->jump, 1);
    }
    void onMessage(j_common_ptr) { }

    void initErrors(ErrorState& state)
    {
        jpeg_std_error(&state.pub);
        state.pub.error_exit = onError;
        state.pub.output_message = onMessage;
        state.text[0] = 0;
    }

    [[noreturn]] void throwJpegError(ErrorState& state)
    {
        if (state.pending)
            std::rethrow_exception(state.pending);
        throw EJPEG("JPEG error #" + std::to_string(state.pub.msg_code), state.text);
    }

    struct SinkDestination {
        jpeg_destination_mgr pub;
        ByteSink* sink;
        ErrorState* error;
        std::uint8_t buffer[kDestinationBytes];
    };

    void deliver(j_compress_ptr cinfo, std::size_t bytes)
    {
        auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
        bool failed = false;
        try {
            dest->sink->write(dest->buffer, bytes);
        } catch (...) {
            dest->error->pending = std::current_exception();
            failed = true;
        }
        // Jump only once the handler has finished, so the exception is not left open.
        if (failed)
            std::longjmp(dest->error->jump, 1);
    }

    void destInit(j_compress_ptr cinfo)
    {
        auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
        dest->pub.next_output_byte = dest->buffer;
        dest->pub.free_in_buffer = kDestinationBytes;
    }

    boolean destEmpty(j_compress_ptr cinfo)
    {
        deliver(cinfo, kDestinationBytes);
        destInit(cinfo);
        return TRUE;
    }

    void destTerm(j_compress_ptr cinfo)
    {
        auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
        deliver(cinfo, kDestinationBytes - dest->pub.free_in_buffer);
    }

    std::unique_ptr<SinkDestination> makeDestination(ByteSink& out, ErrorState& error)
    {
        auto dest = std::make_unique<SinkDestination>();
        dest->pub.init_destination = destInit;
        dest->pub.empty_output_buffer = destEmpty;
        dest->pub.term_destination = destTerm;
        dest->sink = &out;
        dest->error = &error;
        return dest;
    }

    // The fixed JFIF and coding settings, applied after the colour space is known.
    void applyFixedSettings(jpeg_compress_struct& cinfo)
    {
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
    }

    // Below this many pixels starting a helper thread costs more than it saves.
    constexpr long long kPipelineMinPixels = 360 * 360;

    // Bands a helper may run ahead of libjpeg; each is one MCU row (16 picture rows).
    constexpr int kRingBands = 4;
    constexpr int kChromaBandRows = kMcuRows / 2;

    // libjpeg's RGB -> YCbCr conversion (jccolor.c): weights in 16-bit fixed point,
    // rounded by adding one half; Cb and Cr are offset by 128 and round just below a half.
    constexpr int kScaleBits = 16;
    constexpr std::int32_t fix(double x) { return std::int32_t(x * (1 << kScaleBits) + 0.5); }
    constexpr std::int32_t kOneHalf = std::int32_t(1) << (kScaleBits - 1);
    constexpr std::int32_t kChromaBias = (std::int32_t(128) << kScaleBits) + kOneHalf - 1;

    // One BGRX row to Y, Cb and Cr at full resolution, the last pixel repeated out to
    // `padded` samples as libjpeg pads the right edge.
    QUILL_VECTOR_KERNEL void convertRow(
        const std::uint8_t* bgrx, int width, int padded, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
    {
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel; // one load per pixel vectorises far better than four
            std::memcpy(&pixel, bgrx + 4 * x, 4);
            if constexpr (std::endian::native == std::endian::big)
                pixel = __builtin_bswap32(pixel);
            const std::int32_t b = std::int32_t(pixel & 0xFF), g = std::int32_t(pixel >> 8 & 0xFF),
                               r = std::int32_t(pixel >> 16 & 0xFF);
            y[x] = std::uint8_t((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + kOneHalf) >> kScaleBits);
            cb[x] = std::uint8_t((-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + kChromaBias) >> kScaleBits);
            cr[x] = std::uint8_t((fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + kChromaBias) >> kScaleBits);
        }
        std::memset(y + width, y[width - 1], std::size_t(padded - width));
        std::memset(cb + width, cb[width - 1], std::size_t(padded - width));
        std::memset(cr + width, cr[width - 1], std::size_t(padded - width));
    }

    // libjpeg's 2 x 2 box average (h2v2_downsample): the rounding bias alternates
    // 1, 2 along the row so that it does not drift one way. `width` is even.
    QUILL_VECTOR_KERNEL void averageRows(
        const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* out)
    {
        for (int i = 0; i < width; i += 2) {
            const int a = top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1];
            const int b = top[2 * i + 2] + top[2 * i + 3] + bottom[2 * i + 2] + bottom[2 * i + 3];
            out[i] = std::uint8_t((a + 1) >> 2);
            out[i + 1] = std::uint8_t((b + 2) >> 2);
        }
    }

    // The planes of one MCU row as jpeg_write_raw_data takes them.
    struct Band {
        JSAMPROW y[kMcuRows];
        JSAMPROW cb[kChromaBandRows];
        JSAMPROW cr[kChromaBandRows];
    };

    // Produces the YCbCr bands of a picture on a helper thread, a few MCU rows ahead
    // of the consumer, in a small ring of buffers. The samples are those libjpeg's own
    // preprocessing would make: the right edge is repeated out to whole blocks of each
    // component, an odd last row is doubled before the chroma is averaged, and the last
    // rows of Y and of the averaged chroma are repeated down to a whole MCU row.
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
        }
        BandPipeline(const BandPipeline&) = delete;
        BandPipeline& operator=(const BandPipeline&) = delete;
        ~BandPipeline() { stop(); }

        int bands() const { return bands_; }

        void start()
        {
            thread_ = std::thread([this] { run(); });
        }

        // Waits until band `index` is ready, copies it to `to` (rows of the same
        // widths) and hands its slot back to the helper.
        void copyBand(int index, const Band& to)
        {
            await([&] { return made_ > index; });
            const Band& from = ring_[index % kRingBands];
            for (int r = 0; r < kMcuRows; ++r)
                std::memcpy(to.y[r], from.y[r], std::size_t(lumaWidth_));
            for (int r = 0; r < kChromaBandRows; ++r) {
                std::memcpy(to.cb[r], from.cb[r], std::size_t(chromaWidth_));
                std::memcpy(to.cr[r], from.cr[r], std::size_t(chromaWidth_));
            }
            used_ = index + 1;
            announce();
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

        // Ends the helper early (after a libjpeg error) or joins it after the last band.
        void stop()
        {
            if (!thread_.joinable())
                return;
            abandoned_ = true;
            announce();
            thread_.join();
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
                await([&] { return abandoned_ || index - used_ < kRingBands; });
                if (abandoned_)
                    return;
                make(index, ring_[index % kRingBands]);
                made_ = index + 1;
                announce();
            }
        }

        void make(int index, const Band& band)
        {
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
                convertRow(rows_.row(row), width_, lumaWidth_, y0, cb0, cr0);
                if (row + 1 < height_) {
                    convertRow(rows_.row(row + 1), width_, lumaWidth_, y1, cb1, cr1);
                    averageRows(cb0, cb1, chromaWidth_, band.cb[pairs]);
                    averageRows(cr0, cr1, chromaWidth_, band.cr[pairs]);
                } else {
                    std::memcpy(y1, y0, std::size_t(lumaWidth_));
                    averageRows(cb0, cb0, chromaWidth_, band.cb[pairs]);
                    averageRows(cr0, cr0, chromaWidth_, band.cr[pairs]);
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

        // Waits for `ready`, spinning first: the other side usually gets there within
        // a band's time, and putting a thread to sleep and waking it costs more here.
        template <class Ready> void await(Ready ready)
        {
            const auto giveUp = std::chrono::steady_clock::now() + kSpinTime;
            for (int spin = 1; !ready(); ++spin) {
                QUILL_SPIN_PAUSE();
                if (spin % 256 == 0 && std::chrono::steady_clock::now() > giveUp) {
                    std::unique_lock lock(mutex_);
                    ++sleepers_;
                    changed_.wait(lock, ready);
                    --sleepers_;
                    return;
                }
            }
        }

        // After a change to the counters: wakes the other side if it went to sleep. The
        // change and the sleeper count are sequentially consistent, so a side about to
        // sleep either sees the change or is counted here.
        void announce()
        {
            if (sleepers_ == 0)
                return;
            {
                std::lock_guard lock(mutex_);
            }
            changed_.notify_all();
        }

        static constexpr std::chrono::microseconds kSpinTime { 2000 };
        std::mutex mutex_;
        std::condition_variable changed_;
        std::atomic<int> sleepers_ = 0;
        std::atomic<int> made_ = 0;
        std::atomic<int> used_ = 0;
        std::atomic<bool> abandoned_ = false;
        std::thread thread_;
    };

    // libjpeg takes YCbCr bands from the pipeline and does only the DCT and coding.
    void encodePipelined(const PixelRows& rows, ByteSink& out)
    {
        ErrorState error;
        initErrors(error);
        jpeg_compress_struct cinfo;
        std::memset(&cinfo, 0, sizeof cinfo);
        cinfo.err = &error.pub;
        auto dest = makeDestination(out, error);
        BandPipeline pipeline(rows);
        std::vector<std::uint8_t> localStorage;
        Band local = pipeline.makeBand(localStorage);
        if (setjmp(error.jump)) {
            pipeline.stop();
            jpeg_destroy_compress(&cinfo);
            throwJpegError(error);
        }
        jpeg_create_compress(&cinfo);
        cinfo.dest = &dest->pub;
        cinfo.image_width = JDIMENSION(rows.width());
        cinfo.image_height = JDIMENSION(rows.height());
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo); // YCbCr, Y 2x2 and Cb, Cr 1x1, standard Huffman tables
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.smoothing_factor = 0;
        cinfo.raw_data_in = TRUE;
        applyFixedSettings(cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        try {
            pipeline.start();
        } catch (...) {
            jpeg_destroy_compress(&cinfo);
            throw;
        }
        for (int index = 0; index < pipeline.bands(); ++index) {
            // The band was written on the helper's core. The DCT reads it eight bytes
            // at a time down the rows, missing the cache at every step; one streaming
            // copy into this thread's buffer is much cheaper, and frees the slot sooner.
            pipeline.copyBand(index, local);
            JSAMPARRAY planes[3] = { local.y, local.cb, local.cr };
            jpeg_write_raw_data(&cinfo, planes, JDIMENSION(kMcuRows));
        }
        pipeline.stop();
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }

    // Encodes rows [y0, y1) of the picture as a JPEG of that height.
    void encodeRows(const PixelRows& rows, int y0, int y1, ByteSink& out)
    {
        ErrorState error;
        initErrors(error);
        jpeg_compress_struct cinfo;
        std::memset(&cinfo, 0, sizeof cinfo);
        cinfo.err = &error.pub;
        auto dest = makeDestination(out, error);
        if (setjmp(error.jump)) {
            jpeg_destroy_compress(&cinfo);
            throwJpegError(error);
        }
        jpeg_create_compress(&cinfo);
        cinfo.dest = &dest->pub;
        cinfo.image_width = JDIMENSION(rows.width());
        cinfo.image_height = JDIMENSION(y1 - y0);
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo); // YCbCr, Y 2x2 and Cb, Cr 1x1, standard Huffman tables
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.smoothing_factor = 0;
        applyFixedSettings(cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        JSAMPROW batch[kMcuRows];
        int y = y0;
        while (y < y1) {
            int n = 0;
            for (; n < kMcuRows && y + n < y1; ++n)
                batch[n] = const_cast<JSAMPROW>(rows.row(y + n));
            y += int(jpeg_write_scanlines(&cinfo, batch, JDIMENSION(n)));
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }
}

void writeJpeg(const TBitmap& target, ByteSink& out) { writeJpegBy(JpegRoute::Automatic, target, out); }

void writeJpegBy(JpegRoute route, const TBitmap& target, ByteSink& out)
{
    PixelRows rows(target);
    if (route == JpegRoute::Automatic) {
        const bool large = (long long)rows.width() * rows.height() >= kPipelineMinPixels;
        route = large && std::thread::hardware_concurrency() > 1 ? JpegRoute::Pipelined : JpegRoute::LibjpegColour;
    }
    if (route == JpegRoute::Pipelined)
        encodePipelined(rows, out);
    else
        encodeRows(rows, 0, rows.height(), out);
}

} // namespace quill
