#include "JpegCodec.h"

#include "JpegError.h"

#include "pixel/Errors.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quill {

namespace {

    // Grey pictures are reduced to this many levels, with error diffusion.
    constexpr int kGreyLevels = 236;
    // CMYK rows are converted to RGB through a small buffer of this many rows.
    constexpr int kCmykBatchRows = 16;

    // One libjpeg decompressor over the bytes of a whole file, destroyed on
    // every path. libjpeg's callbacks find it through cinfo.client_data.
    struct Decoder {
        jpeg_decompress_struct cinfo {};
        jpeg::ErrorManager err;
        jpeg_source_mgr source {};
        jpeg_progress_mgr progress {};
        bool tooManyScans = false;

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

    // Called by libjpeg between steps of input; stops a file with absurdly many scans.
    void checkScanCount(j_common_ptr common)
    {
        auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
        if (cinfo->input_scan_number > kMaxJpegScans) {
            static_cast<Decoder*>(cinfo->client_data)->tooManyScans = true;
            ERREXIT4(cinfo, JERR_BAD_PROGRESSION, 0, 0, 0, 0);
        }
    }

    // The guarded steps: each returns false when libjpeg gave up (the error is
    // in d.err). No object with a destructor may live in these frames.

    bool readHeaderGuarded(Decoder& d, const FileBytes& bytes)
    {
        if (setjmp(d.err.jump))
            return false;
        jpeg_create_decompress(&d.cinfo);
        d.cinfo.mem->max_memory_to_use = long(kMaxJpegWorkBytes);
        d.source.init_source = initSource;
        d.source.fill_input_buffer = fillInputBuffer;
        d.source.skip_input_data = skipInputData;
        d.source.resync_to_restart = jpeg_resync_to_restart;
        d.source.term_source = termSource;
        d.source.next_input_byte = bytes.data();
        d.source.bytes_in_buffer = bytes.size();
        d.cinfo.src = &d.source;
        d.progress.progress_monitor = checkScanCount;
        d.cinfo.progress = &d.progress;
        jpeg_read_header(&d.cinfo, TRUE);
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
            cinfo.desired_number_of_colors = kGreyLevels;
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
        jpeg_start_decompress(&d.cinfo);
        return true;
    }

    bool readRowsGuarded(Decoder& d, JSAMPROW* rows)
    {
        if (setjmp(d.err.jump))
            return false;
        jpeg_decompress_struct& cinfo = d.cinfo;
        while (cinfo.output_scanline < cinfo.output_height) {
            JDIMENSION done = jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline,
                cinfo.output_height - cinfo.output_scanline);
            if (done == 0)
                break; // cannot happen with a source that never suspends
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

    [[noreturn]] void fail(const Decoder& d)
    {
        if (d.tooManyScans)
            throw EJPEG("JPEG error #" + std::to_string(d.err.code),
                "progressive JPEG image has more than " + std::to_string(kMaxJpegScans) + " scans");
        jpeg::throwJpegError(d.err);
    }

    void prepare(Decoder& d)
    {
        d.cinfo.err = jpeg::attachErrorManager(d.err);
        d.cinfo.client_data = &d;
    }

} // namespace

TJPEGImage::TJPEGImage(FileBytes bytes)
    : bytes_(std::move(bytes))
{
    Decoder d;
    prepare(d);
    if (!readHeaderGuarded(d, bytes_))
        fail(d);
    width_ = int(d.cinfo.image_width);
    height_ = int(d.cinfo.image_height);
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
    const bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const TPixelFormat format = grey ? pf8bit : pf24bit;
    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);

    // Refuse an oversized picture before libjpeg allocates or decodes anything.
    const std::size_t rowBytes = rowBytesFor(width, format);
    if (rowBytes * std::size_t(height) > kMaxBitmapBytes)
        throw EOutOfResources(kOutOfSystemResources,
            "JPEG of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large");

    if (!startGuarded(d))
        fail(d);

    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    // libjpeg writes every row (a truncated scan is filled by the library).
    bitmap.SetSizeForOverwrite(width, height);
    if (grey) {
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

    bool ok;
    if (cmyk) {
        std::vector<JSAMPLE> cmykBuffer(std::size_t(width) * 4 * kCmykBatchRows);
        JSAMPROW cmykRows[kCmykBatchRows];
        for (int r = 0; r < kCmykBatchRows; ++r)
            cmykRows[r] = cmykBuffer.data() + std::size_t(r) * std::size_t(width) * 4;
        ok = readCmykRowsGuarded(d, rows.data(), cmykRows);
    } else {
        ok = readRowsGuarded(d, rows.data());
    }
    if (!ok)
        fail(d);

    bitmap_ = bitmap;
    decoded_ = true;
    return bitmap_;
}

void TJPEGImage::AssignTo(TBitmap& target) const { decoded().AssignTo(target); }

ViewRaster TJPEGImage::ViewPixels() const { return decoded().ViewPixels(); }

std::unique_ptr<TGraphic> loadJpegFile(FileBytes bytes) { return std::make_unique<TJPEGImage>(std::move(bytes)); }

} // namespace quill
