#include "JpegCodec.h"

#include "ColorProfile.h"
#include "DecodeLimits.h"
#include "ExifOrientation.h"
#include "JpegError.h"

#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "pixel/Parallel.h"
#include "pixel/Progress.h"
#include "pixel/RotateBitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quill {

namespace {

    // Grey pictures are reduced to this many levels, with error diffusion.
    constexpr int kGrayLevels = 236;
    // CMYK rows are converted to RGB through a small buffer of this many rows.
    constexpr int kCmykBatchRows = 16;

    // One libjpeg decompressor over the bytes of a whole file, destroyed on
    // every path. libjpeg's callbacks find it through cinfo.client_data.
    struct Decoder {
        jpeg_decompress_struct cinfo {};
        jpeg::ErrorManager err;
        jpeg_source_mgr source {};
        jpeg_progress_mgr progress {};
        // What the decode found wrong, for the exception's detail.
        enum class Limit { None, TooManyScans, TooMuchScanWork, TooLittleData } limit = Limit::None;
        // Bytes from the first scan's data to the end-of-image marker.
        std::uint64_t scanDataBytes = 0;
        bool fillChecked = false;
        bool keepExif = false; // keep APP1 segments for the orientation
        bool keepIcc = false; // keep APP2 segments for the colour profile
        bool multipleScans = false; // progressive, or components in scans of their own
        int countedScans = 0;
        std::uint64_t scanBlocks = 0; // blocks decoded by the scans seen so far
        // Converts the colour rows to sRGB as they are decoded, while they
        // are still in the cache; none when the picture is sRGB.
        const SrgbTransform* colours = nullptr;

        Decoder() = default;
        Decoder(const Decoder&) = delete;
        Decoder& operator=(const Decoder&) = delete;
        // Safe also when jpeg_create_decompress never ran or failed part way: the
        // struct starts zeroed and libjpeg skips a null memory manager.
        ~Decoder() { jpeg_destroy_decompress(&cinfo); }
    };

    // The source is the whole file in memory. Reading past its end gives libjpeg
    // a fake end-of-image marker with a warning, as its own file source does, so
    // a truncated file decodes as far as it goes (and an empty one is "not a
    // JPEG file" like any other that lacks the start-of-image marker).
    const JOCTET kFakeEoi[2] = { 0xFF, JPEG_EOI };
    // The start-of-image marker's code (jpeglib.h names the end's only).
    constexpr JOCTET kJpegSoi = 0xD8;

    void initSource(j_decompress_ptr) { }

    boolean fillInputBuffer(j_decompress_ptr cinfo)
    {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        cinfo->src->next_input_byte = kFakeEoi;
        cinfo->src->bytes_in_buffer = sizeof kFakeEoi;
        return TRUE;
    }

    void skipInputData(j_decompress_ptr cinfo, long count)
    {
        if (count <= 0)
            return;
        jpeg_source_mgr* src = cinfo->src;
        if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
            // Skipping past the end: one warning and the fake marker, instead of
            // refilling (and warning) once per two skipped bytes.
            fillInputBuffer(cinfo);
            return;
        }
        src->next_input_byte += count;
        src->bytes_in_buffer -= std::size_t(count);
    }

    void termSource(j_decompress_ptr) { }

    std::uint64_t frameBlocks(const jpeg_decompress_struct& cinfo)
    {
        std::uint64_t blocks = 0;
        for (int c = 0; c < cinfo.num_components; ++c)
            blocks += std::uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
        return blocks;
    }

    std::uint64_t scanBlockBudget(const Decoder& d)
    {
        return kDecodeLimits.jpegScanBlocksAllowance + kDecodeLimits.jpegScanBlocksPerByte * d.scanDataBytes;
    }

    // The bytes that can pay for decoding work: from the first scan's data (at
    // `data`) to the end-of-image marker, or to the end of the file when it has
    // none. Marker segments between scans (tables, further scan headers) are
    // walked over whole, so that bytes inside them are not taken for a marker.
    // What follows the end of the image (padding, a trailer, a second picture)
    // is never read by libjpeg and pays for nothing.
    std::uint64_t scanDataLength(const JOCTET* data, std::size_t size)
    {
        std::size_t at = 0;
        while (at + 1 < size) {
            const void* mark = std::memchr(data + at, 0xFF, size - at - 1);
            if (!mark)
                break;
            at = std::size_t(static_cast<const JOCTET*>(mark) - data);
            const JOCTET code = data[at + 1];
            if (code == JPEG_EOI)
                return at;
            if (code == 0xFF)
                ++at; // a fill byte before a marker
            else if (code == 0x00 || code == 0x01 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7) || code == kJpegSoi)
                at += 2; // a stuffed 0xFF, or a marker without a segment
            else if (at + 4 > size)
                break;
            else
                at += 2 + (std::size_t(data[at + 2]) << 8 | data[at + 3]);
        }
        return size;
    }

    // libjpeg's whole-image coefficient buffer, as jdcoefct.c sizes it: kept
    // for a file of several scans (progressive, or components in separate
    // scans); none for a single interleaved scan, decoded row by row.
    std::uint64_t coefficientBufferBytes(const jpeg_decompress_struct& cinfo)
    {
        if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components)
            return 0;
        std::uint64_t blocks = 0;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const std::uint64_t h = std::uint64_t(comp.h_samp_factor), v = std::uint64_t(comp.v_samp_factor);
            blocks += (comp.width_in_blocks + h - 1) / h * h * ((comp.height_in_blocks + v - 1) / v * v);
        }
        return blocks * sizeof(JBLOCK);
    }

    // Before libjpeg allocates anything: the bitmap within its cap, and for a
    // file of several scans libjpeg's coefficient buffer within its cap and,
    // with the bitmap, within the memory the machine can give now. libjpeg's
    // own limit for its buffers is then set to that room, so that whatever it
    // allocates stays under the same budget. (The bitmap alone is held to the
    // budget when it is allocated, after the scan data's fill check.)
    void reserveDecodeMemory(Decoder& d, int width, int height, TPixelFormat format)
    {
        const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
        const unsigned bits = unsigned(bitsPerPixel(format));
        const std::string what = "JPEG of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        if (!pictureFits(w, h, bits))
            throw EOutOfResources(kOutOfSystemResources, what + " is too large");
        const std::uint64_t coefficientBytes = coefficientBufferBytes(d.cinfo);
        if (coefficientBytes == 0)
            return;
        const std::uint64_t bitmapBytes = pictureBytes(w, h, bits);
        const std::uint64_t room = availableMemoryBytes();
        const std::uint64_t allowed
            = std::min(kDecodeLimits.maxJpegCoefficientBytes, room > bitmapBytes ? room - bitmapBytes : 0);
        if (coefficientBytes > allowed)
            throw EOutOfResources(kOutOfSystemResources,
                what + ": libjpeg's coefficient buffer of " + std::to_string(coefficientBytes) + " bytes, "
                    + std::to_string(allowed) + " allowed beside the bitmap");
        d.cinfo.mem->max_memory_to_use = long(allowed);
    }

    // Refuses, once, a frame the scan data cannot fill a meaningful part of
    // (see the header). Runs before any pixel is decoded, but after libjpeg has
    // sized its buffers, so that a frame too large for them keeps that error.
    void checkDataFillsFrame(j_decompress_ptr cinfo)
    {
        auto* d = static_cast<Decoder*>(cinfo->client_data);
        if (d->fillChecked)
            return;
        d->fillChecked = true;
        if (!dataCanFill(kJpegMaxBlocksPerByte * d->scanDataBytes, frameBlocks(*cinfo))) {
            d->limit = Decoder::Limit::TooLittleData;
            ERREXIT(cinfo, JERR_INPUT_EOF);
        }
    }

    // Called by libjpeg between steps of input, before each scan's data is
    // decoded: bounds the data check above, the number of scans, and the blocks
    // all scans together decode (a tiny scan repeated walks the whole frame each
    // time).
    void checkProgress(j_common_ptr common)
    {
        auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
        auto* d = static_cast<Decoder*>(cinfo->client_data);
        checkDataFillsFrame(cinfo);
        if (cinfo->input_scan_number > kDecodeLimits.maxJpegScans) {
            d->limit = Decoder::Limit::TooManyScans;
            ERREXIT4(cinfo, JERR_BAD_PROGRESSION, 0, 0, 0, 0);
        }
        if (cinfo->input_scan_number > d->countedScans) {
            d->countedScans = cinfo->input_scan_number;
            d->scanBlocks += std::uint64_t(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan * cinfo->blocks_in_MCU;
            if (d->scanBlocks > scanBlockBudget(*d)) {
                d->limit = Decoder::Limit::TooMuchScanWork;
                ERREXIT4(cinfo, JERR_BAD_PROGRESSION, 0, 0, 0, 0);
            }
        }
    }

    // The guarded steps: each returns false when libjpeg gave up (the error is
    // in d.err). No object with a destructor may live in these frames.

    bool readHeaderGuarded(Decoder& d, const FileBytes& bytes)
    {
        if (setjmp(d.err.jump))
            return false;
        jpeg_create_decompress(&d.cinfo);
        d.cinfo.mem->max_memory_to_use = long(kDecodeLimits.maxJpegCoefficientBytes);
        d.source.init_source = initSource;
        d.source.fill_input_buffer = fillInputBuffer;
        d.source.skip_input_data = skipInputData;
        d.source.resync_to_restart = jpeg_resync_to_restart;
        d.source.term_source = termSource;
        d.source.next_input_byte = bytes.data();
        d.source.bytes_in_buffer = bytes.size();
        d.cinfo.src = &d.source;
        d.progress.progress_monitor = checkProgress;
        d.cinfo.progress = &d.progress;
        if (d.keepExif)
            jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
        if (d.keepIcc)
            jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&d.cinfo, TRUE);
        // The header ends with the first scan's header: scan data follows.
        d.scanDataBytes = scanDataLength(d.source.next_input_byte, d.source.bytes_in_buffer);
        return true;
    }

    bool isCmyk(const jpeg_decompress_struct& cinfo)
    {
        return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    }

    bool configureGuarded(Decoder& d)
    {
        if (setjmp(d.err.jump))
            return false;
        jpeg_decompress_struct& cinfo = d.cinfo;
        if (cinfo.num_components == 1) {
            cinfo.out_color_space = JCS_GRAYSCALE;
            cinfo.quantize_colors = TRUE;
            cinfo.desired_number_of_colors = kGrayLevels;
            cinfo.dither_mode = JDITHER_FS;
            cinfo.two_pass_quantize = FALSE;
        } else if (isCmyk(cinfo)) {
            cinfo.out_color_space = JCS_CMYK;
        } else {
            // pf24bit rows are blue, green, red: libjpeg writes them as they are.
            cinfo.out_color_space = JCS_EXT_BGR;
        }
        jpeg_calc_output_dimensions(&cinfo);
        return true;
    }

    // For progressive files this reads and decodes every scan.
    bool startGuarded(Decoder& d)
    {
        if (setjmp(d.err.jump))
            return false;
        d.multipleScans = jpeg_has_multiple_scans(&d.cinfo);
        jpeg_start_decompress(&d.cinfo);
        // A single-scan file decodes nothing in jpeg_start_decompress: the data
        // check runs here, before the bitmap is allocated.
        checkDataFillsFrame(&d.cinfo);
        return true;
    }

    // Rows from the decompressor's next one up to `end`; with `first` beyond the
    // next row, the rows between are skipped first: their scan data is still
    // Huffman-decoded (the coefficients' running state needs it) but not
    // transformed, and the skipped part's last rows are decoded as context, so
    // the rows read are bit for bit those of a decode from the top.
    bool readRowsGuarded(Decoder& d, JSAMPROW* rows, JDIMENSION first, JDIMENSION end)
    {
        if (setjmp(d.err.jump))
            return false;
        jpeg_decompress_struct& cinfo = d.cinfo;
        if (first > cinfo.output_scanline)
            jpeg_skip_scanlines(&cinfo, first - cinfo.output_scanline);
        while (cinfo.output_scanline < end) {
            const JDIMENSION from = cinfo.output_scanline;
            JDIMENSION done = jpeg_read_scanlines(&cinfo, rows + from, end - from);
            if (done == 0)
                break; // cannot happen with a source that never suspends
            if (d.colours)
                for (JDIMENSION r = from; r < from + done; ++r)
                    d.colours->convert(rows[r], rows[r], cinfo.output_width);
            progressAdvance(done);
        }
        return true;
    }

    // CMYK rows arrive in a side buffer and become RGB in the bitmap rows.
    // Adobe's files store every sample inverted (255 = no ink).
    bool readCmykRowsGuarded(Decoder& d, JSAMPROW* rows, JSAMPROW* cmykRows)
    {
        if (setjmp(d.err.jump))
            return false;
        jpeg_decompress_struct& cinfo = d.cinfo;
        const bool inverted = cinfo.saw_Adobe_marker;
        const JDIMENSION width = cinfo.output_width;
        while (cinfo.output_scanline < cinfo.output_height) {
            JDIMENSION first = cinfo.output_scanline;
            JDIMENSION want = std::min<JDIMENSION>(kCmykBatchRows, cinfo.output_height - first);
            JDIMENSION done = jpeg_read_scanlines(&cinfo, cmykRows, want);
            if (done == 0)
                break;
            progressAdvance(done);
            for (JDIMENSION r = 0; r < done; ++r) {
                const JSAMPLE* src = cmykRows[r];
                JSAMPLE* dst = rows[first + r];
                for (JDIMENSION x = 0; x < width; ++x, src += 4, dst += 3) {
                    unsigned c = src[0], m = src[1], y = src[2], k = src[3];
                    if (!inverted) {
                        c = 255 - c;
                        m = 255 - m;
                        y = 255 - y;
                        k = 255 - k;
                    }
                    dst[0] = JSAMPLE((y * k + 127) / 255);
                    dst[1] = JSAMPLE((m * k + 127) / 255);
                    dst[2] = JSAMPLE((c * k + 127) / 255);
                }
            }
        }
        return true;
    }

    int savedOrientation(const jpeg_decompress_struct& cinfo)
    {
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0", 6) == 0)
                return exifOrientation(m->data, m->data_length);
        return 1;
    }

    // The ICC profile of the APP2 "ICC_PROFILE" segments, put together by
    // libjpeg; empty when there is none or its segments do not fit together.
    std::vector<std::uint8_t> savedProfile(Decoder& d)
    {
        JOCTET* data = nullptr;
        unsigned int length = 0;
        if (setjmp(d.err.jump))
            return {};
        if (!jpeg_read_icc_profile(&d.cinfo, &data, &length) || !data)
            return {};
        std::vector<std::uint8_t> profile(data, data + length);
        std::free(data);
        return profile;
    }

    [[noreturn]] void fail(const Decoder& d)
    {
        const std::string message = "JPEG error #" + std::to_string(d.err.code);
        switch (d.limit) {
        case Decoder::Limit::TooManyScans:
            throw EJPEG(message,
                "progressive JPEG image has more than " + std::to_string(kDecodeLimits.maxJpegScans) + " scans");
        case Decoder::Limit::TooMuchScanWork:
            throw EJPEG(message,
                "the scans decode more than " + std::to_string(scanBlockBudget(d)) + " blocks, more than "
                    + std::to_string(d.scanDataBytes) + " bytes of scan data justify");
        case Decoder::Limit::TooLittleData:
            throw EJPEG(message,
                std::to_string(d.scanDataBytes) + " bytes of scan data cannot fill a meaningful part of "
                    + std::to_string(frameBlocks(d.cinfo)) + " blocks");
        case Decoder::Limit::None:
            break;
        }
        jpeg::throwJpegError(d.err);
    }

    void prepare(Decoder& d)
    {
        d.cinfo.err = jpeg::attachErrorManager(d.err);
        d.cinfo.client_data = &d;
    }

    // Each of the two threads decoding one picture gets at least this many pixels.
    constexpr double kPixelsPerDecodeThread = double(1 << 19);
    // ... and each part at least a few MCU rows.
    constexpr int kMinRowsInTwo = 128;
    // Huffman-decoding one bit of scan data costs about this many times the rest
    // of the decode of one pixel (inverse DCT, upsampling, colour conversion):
    // 1.25 and 1.45 ns with libjpeg-turbo 2.1 on the project's machine.
    constexpr double kBitCostPerPixelCost = 0.85;

    // Converting a decoded pixel's colours to sRGB as its rows come (the
    // matrix-shaper loop) costs about this share of the rest of its decode:
    // about 1 against 1.45 ns.
    constexpr double kColourCostPerPixelCost = 0.7;

    // Share of the rows the top part takes when two decompressors share a
    // picture. The bottom one Huffman-decodes the top part's scan data before
    // its own rows: a share e of the whole work for the rows it skips (the
    // more bits a pixel, the larger), so both finish together when the top
    // part is 1 / (2 - e) of the rows.
    // With `colours`, the rows are converted as they are decoded, which adds
    // to each part's own rows and not to the skipping.
    double topShare(std::uint64_t scanDataBytes, double pixels, bool colours = false)
    {
        const double bits = 8.0 * double(scanDataBytes) / pixels * kBitCostPerPixelCost;
        const double entropyShare = bits / (bits + 1 + (colours ? kColourCostPerPixelCost : 0));
        return 1 / (2 - entropyShare);
    }

    // How far the bottom decompressor of readRowsInTwo has come.
    enum class BottomState { Skipping, Decoding, Dropped };

    // Skips to row `first` in steps, stopping early (and returning true) once
    // `state` says the bottom part was dropped, or dropping it when this thread
    // does not have a core to itself: when, some time after it began, it has
    // run less than half of that time, the two parts share one core and the
    // skipping only adds work.
    constexpr JDIMENSION kSkipStepRows = 256;
    constexpr double kMinRunShare = 0.5;
    constexpr double kRunShareAfterMs = 2;

    double threadMilliseconds(clockid_t clock)
    {
        timespec t {};
        clock_gettime(clock, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    }

    // `started` holds the wall clock and this thread's CPU clock at the start,
    // or nothing for a part that is never dropped.
    bool skipRowsGuarded(
        Decoder& d, JDIMENSION first, std::atomic<BottomState>& state, std::optional<std::pair<double, double>> started)
    {
        if (setjmp(d.err.jump))
            return false;
        while (d.cinfo.output_scanline < first && state.load(std::memory_order_relaxed) == BottomState::Skipping) {
            jpeg_skip_scanlines(&d.cinfo, std::min(kSkipStepRows, first - d.cinfo.output_scanline));
            if (!started)
                continue;
            const double wall = threadMilliseconds(CLOCK_MONOTONIC) - started->first;
            const double ran = threadMilliseconds(CLOCK_THREAD_CPUTIME_ID) - started->second;
            if (wall > kRunShareAfterMs && ran < kMinRunShare * wall) {
                BottomState skipping = BottomState::Skipping;
                state.compare_exchange_strong(skipping, BottomState::Dropped);
            }
        }
        return true;
    }

    // A picture of one scan, decoded by two decompressors at once: `top` (started)
    // takes the rows above the split, a second one the rest. Every row is the
    // one a single decompressor gives. The skipping is extra work that pays
    // only when both run at once: if the second one has not finished skipping
    // to the split when the top part gets there (no second thread, or one that
    // found no free core), or finds it shares a core, it is dropped and `top`
    // decodes on. Throws as fail() does. Returns how many decompressors decoded
    // rows.
    std::atomic<bool> gPartsInTurn { false };

    int readRowsInTwo(Decoder& top, const FileBytes& bytes, JSAMPROW* rows)
    {
        const JDIMENSION height = top.cinfo.output_height;
        const double share
            = topShare(top.scanDataBytes, double(top.cinfo.output_width) * height, top.colours != nullptr);
        const JDIMENSION split = JDIMENSION(double(height) * share) / 16 * 16;
        Decoder bottom;
        prepare(bottom);
        bottom.colours = top.colours;
        std::atomic<BottomState> state { BottomState::Skipping };
        bool topOk = true, bottomOk = true;
        if (gPartsInTurn.load()) {
            // The bottom part first, kept whenever it gets to the split.
            if (readHeaderGuarded(bottom, bytes) && configureGuarded(bottom) && startGuarded(bottom)
                && skipRowsGuarded(bottom, split, state, std::nullopt)) {
                state = BottomState::Decoding;
                bottomOk = readRowsGuarded(bottom, rows, split, height);
            }
            topOk = readRowsGuarded(top, rows, 0, state == BottomState::Decoding ? split : height);
            if (!topOk)
                fail(top);
            if (state == BottomState::Decoding && !bottomOk)
                fail(bottom);
            return state == BottomState::Decoding ? 2 : 1;
        }
        parallelParts(2, [&](int part) {
            if (part == 0) {
                topOk = readRowsGuarded(top, rows, 0, split);
                BottomState skipping = BottomState::Skipping;
                state.compare_exchange_strong(skipping, BottomState::Dropped);
                if (state.load() == BottomState::Dropped)
                    topOk = topOk && readRowsGuarded(top, rows, split, height);
                return;
            }
            // A failure while skipping leaves the rows to the top part, which
            // meets the same data.
            const double startWall = threadMilliseconds(CLOCK_MONOTONIC);
            const double startCpu = threadMilliseconds(CLOCK_THREAD_CPUTIME_ID);
            if (!readHeaderGuarded(bottom, bytes) || !configureGuarded(bottom) || !startGuarded(bottom)
                || !skipRowsGuarded(bottom, split, state, std::pair { startWall, startCpu }))
                return;
            BottomState skipping = BottomState::Skipping;
            if (state.compare_exchange_strong(skipping, BottomState::Decoding))
                bottomOk = readRowsGuarded(bottom, rows, split, height);
        });
        if (!topOk)
            fail(top);
        if (state.load() == BottomState::Decoding && !bottomOk)
            fail(bottom);
        return state.load() == BottomState::Decoding ? 2 : 1;
    }

} // namespace

void decodeJpegPartsInTurn(bool inTurn) { gPartsInTurn = inTurn; }

TJPEGImage::TJPEGImage(FileBytes bytes, bool convertToSrgb)
    : bytes_(std::move(bytes))
{
    Decoder d;
    prepare(d);
    d.keepExif = true;
    d.keepIcc = convertToSrgb;
    if (!readHeaderGuarded(d, bytes_))
        fail(d);
    orientation_ = savedOrientation(d.cinfo);
    // A CMYK picture is converted to RGB by its own rule; its profile plays no part.
    if (convertToSrgb && !isCmyk(d.cinfo))
        profile_ = savedProfile(d);
    width_ = int(d.cinfo.image_width);
    height_ = int(d.cinfo.image_height);
    if (orientation_ >= 5)
        std::swap(width_, height_);
    components_ = d.cinfo.num_components;
}

const TBitmap& TJPEGImage::decoded() const
{
    if (decoded_)
        return bitmap_;
    Decoder d;
    prepare(d);
    if (!readHeaderGuarded(d, bytes_) || !configureGuarded(d))
        fail(d);
    jpeg_decompress_struct& cinfo = d.cinfo;
    const bool gray = cinfo.out_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const TPixelFormat format = gray ? pf8bit : pf24bit;
    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);

    // Refuse an oversized picture before libjpeg allocates or decodes anything.
    reserveDecodeMemory(d, width, height, format);

    if (!startGuarded(d))
        fail(d);

    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    // libjpeg writes every row (a truncated scan is filled by the library).
    bitmap.SetSizeForOverwrite(width, height);
    if (gray) {
        std::vector<TRGBQuad> table;
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
            JSAMPLE v = cinfo.colormap[0][i];
            table.push_back({ v, v, v, 0 });
        }
        bitmap.SetColorTable(std::move(table));
    }

    // Rows are decoded straight into the bitmap's storage.
    std::uint8_t* base = bitmap.ScanLine(0);
    const std::size_t stride = bitmap.RowBytes();
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[std::size_t(y)] = base + std::size_t(y) * stride;

    // Colour rows are converted to sRGB as they are decoded; a grey picture's
    // colour table after.
    std::optional<SrgbTransform> colours;
    if (!gray && !cmyk && !profile_.empty())
        colours = SrgbTransform::make(profile_, SampleLayout::Bgr);
    d.colours = colours ? &*colours : nullptr;

    progressStage(height);
    bool ok = true;
    int decompressors = 1;
    // Grey pictures are dithered from row to row, CMYK ones converted in batches,
    // and a picture of several scans is decoded whole before its first row: those
    // take one thread.
    if (!gray && !cmyk && !d.multipleScans && height >= kMinRowsInTwo
        && (gPartsInTurn.load() || partsForCost(double(width) * height, kPixelsPerDecodeThread, 2) == 2)) {
        decompressors = readRowsInTwo(d, bytes_, rows.data());
    } else if (cmyk) {
        std::vector<JSAMPLE> cmykBuffer(std::size_t(width) * 4 * kCmykBatchRows);
        JSAMPROW cmykRows[kCmykBatchRows];
        for (int r = 0; r < kCmykBatchRows; ++r)
            cmykRows[r] = cmykBuffer.data() + std::size_t(r) * std::size_t(width) * 4;
        ok = readCmykRowsGuarded(d, rows.data(), cmykRows);
    } else {
        ok = readRowsGuarded(d, rows.data(), 0, cinfo.output_height);
    }
    if (!ok)
        fail(d);

    if (gray)
        convertBitmapToSrgb(bitmap, profile_, true);
    if (orientation_ != 1)
        bitmap = uprightBitmap(bitmap, orientation_);
    bitmap_ = bitmap;
    decoded_ = true;
    decompressors_ = decompressors;
    FileBytes().swap(bytes_);
    std::vector<std::uint8_t>().swap(profile_);
    return bitmap_;
}

void TJPEGImage::AssignTo(TBitmap& target) const { decoded().AssignTo(target); }

ViewRaster TJPEGImage::ViewPixels() const { return decoded().ViewPixels(); }

std::unique_ptr<TGraphic> loadJpegFile(FileBytes bytes, const LoadOptions& options)
{
    return std::make_unique<TJPEGImage>(std::move(bytes), options.convertToSrgb);
}

void checkJpegHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t)
{
    // libjpeg reads the start-of-image marker before anything else: a file that
    // lacks it fails on its first two bytes whatever follows, in libjpeg's words.
    if (headBytes >= 2 && head[0] == 0xFF && head[1] == kJpegSoi)
        return;
    (void)loadJpegFile(FileBytes(head, head + std::min<std::size_t>(headBytes, 2)));
}

// ---------------------------------------------------------------------------
// Rows one after another

namespace {

    constexpr JOCTET kJpegSos = 0xDA;

    // Whether an APP2 ICC_PROFILE segment stands among the segments before the
    // first scan. Segments it cannot walk count as one: a caller that treats a
    // profile specially then treats such a file so too.
    bool hasIccSegment(const FileBytes& bytes)
    {
        static const char kIcc[] = "ICC_PROFILE";
        const std::uint8_t* p = bytes.data();
        const std::size_t n = bytes.size();
        std::size_t at = 2;
        while (at + 4 <= n) {
            if (p[at] != 0xFF)
                return true;
            const JOCTET code = p[at + 1];
            if (code == 0xFF) {
                ++at;
                continue;
            }
            if (code == kJpegSos || code == JPEG_EOI)
                return false;
            if (code == 0x01 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7))
                return true;
            const std::size_t length = std::size_t(p[at + 2]) << 8 | p[at + 3];
            if (code == JPEG_APP0 + 2 && at + 2 + length <= n && length >= 2 + sizeof kIcc
                && std::memcmp(p + at + 4, kIcc, sizeof kIcc) == 0)
                return true;
            at += 2 + length;
        }
        return false;
    }

    // Four bytes a pixel: the colour converter's extended BGRX output gives the
    // same blue, green and red as the BGR rows of the whole-picture decode.
    bool configureRowsGuarded(Decoder& d)
    {
        if (setjmp(d.err.jump))
            return false;
        d.cinfo.out_color_space = JCS_EXT_BGRX;
        jpeg_calc_output_dimensions(&d.cinfo);
        return true;
    }

    bool readScanlinesGuarded(Decoder& d, JSAMPROW* rows, JDIMENSION count)
    {
        if (setjmp(d.err.jump))
            return false;
        JDIMENSION done = 0;
        while (done < count) {
            const JDIMENSION got = jpeg_read_scanlines(&d.cinfo, rows + done, count - done);
            if (got == 0)
                break; // cannot happen with a source that never suspends
            done += got;
        }
        return true;
    }

} // namespace

struct JpegRowReader::State {
    explicit State(const FileBytes& data)
        : bytes(data)
    {
    }
    const FileBytes& bytes;
    Decoder d;
    bool colour = false;
};

JpegRowReader::JpegRowReader(const FileBytes& bytes)
    : state_(std::make_unique<State>(bytes))
{
    Decoder& d = state_->d;
    prepare(d);
    d.keepExif = true;
    if (!readHeaderGuarded(d, bytes))
        fail(d);
    orientation_ = savedOrientation(d.cinfo);
    hasProfile_ = hasIccSegment(bytes);
    state_->colour = d.cinfo.num_components == 3 && !isCmyk(d.cinfo);
}

JpegRowReader::~JpegRowReader() = default;

bool JpegRowReader::Colour() const { return state_->colour; }

int JpegRowReader::StoredWidth() const { return int(state_->d.cinfo.image_width); }

int JpegRowReader::StoredHeight() const { return int(state_->d.cinfo.image_height); }

std::uint64_t JpegRowReader::CoefficientBytes() const { return coefficientBufferBytes(state_->d.cinfo); }

void JpegRowReader::Start()
{
    Decoder& d = state_->d;
    if (!configureGuarded(d) || !configureRowsGuarded(d))
        fail(d);
    // The same refusals as the whole-picture decode, for the bitmap it would make.
    reserveDecodeMemory(d, int(d.cinfo.output_width), int(d.cinfo.output_height), pf24bit);
    if (!startGuarded(d))
        fail(d);
}

void JpegRowReader::ReadRows(std::uint8_t* const* rows, int count)
{
    if (!readScanlinesGuarded(state_->d, const_cast<JSAMPROW*>(rows), JDIMENSION(count)))
        fail(state_->d);
}

void JpegRowReader::SkipRows(int count)
{
    Decoder& d = state_->d;
    std::atomic<BottomState> state { BottomState::Skipping };
    if (!skipRowsGuarded(d, d.cinfo.output_scanline + JDIMENSION(count), state, std::nullopt))
        fail(d);
}

bool JpegRowReader::DecodesInTwo() const
{
    const jpeg_decompress_struct& cinfo = state_->d.cinfo;
    return !state_->d.multipleScans && int(cinfo.output_height) >= kMinRowsInTwo
        && (gPartsInTurn.load()
            || partsForCost(double(cinfo.output_width) * cinfo.output_height, kPixelsPerDecodeThread, 2) == 2);
}

double JpegRowReader::TopShare() const
{
    const jpeg_decompress_struct& cinfo = state_->d.cinfo;
    return topShare(state_->d.scanDataBytes, double(cinfo.output_width) * cinfo.output_height);
}

} // namespace quill
