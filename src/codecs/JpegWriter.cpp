#include "JpegWriter.h"

#include "SaveFormats.h"
#include "pixel/Errors.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace quill {

namespace {
    constexpr std::size_t kDestinationBytes = std::size_t(1) << 16;
    // Below this many pixels a second thread costs more than it saves.
    constexpr std::int64_t kMinParallelPixels = 2'000'000;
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

    // Joins two encoded bands (the top one a whole number of 16-row MCU rows high)
    // into one JPEG by moving their quantised DCT coefficients into whole-picture
    // arrays and entropy-coding those once. Colour conversion, chroma averaging
    // and the DCT never reach across an MCU row, so the coefficients equal those of
    // a whole-picture encode, and so do the bytes.
    void joinBands(const std::vector<std::uint8_t>& topBytes, const std::vector<std::uint8_t>& bottomBytes,
        int width, int height, int splitRow, ByteSink& out)
    {
        ErrorState error;
        initErrors(error);
        jpeg_decompress_struct top, bottom;
        jpeg_compress_struct whole;
        std::memset(&top, 0, sizeof top);
        std::memset(&bottom, 0, sizeof bottom);
        std::memset(&whole, 0, sizeof whole);
        top.err = bottom.err = whole.err = &error.pub;
        auto dest = makeDestination(out, error);
        if (setjmp(error.jump)) {
            jpeg_destroy_compress(&whole);
            jpeg_destroy_decompress(&bottom);
            jpeg_destroy_decompress(&top);
            throwJpegError(error);
        }
        jpeg_create_decompress(&top);
        jpeg_create_decompress(&bottom);
        jpeg_create_compress(&whole);

        jpeg_mem_src(&top, topBytes.data(), static_cast<unsigned long>(topBytes.size()));
        jpeg_read_header(&top, TRUE);
        // The whole-picture arrays live in the top decoder's pool, realised together
        // with its own arrays by jpeg_read_coefficients. They are pre-zeroed because
        // the coder also reads the padding block rows that no band fills.
        const int components = top.num_components;
        jvirt_barray_ptr wholeArrays[MAX_COMPONENTS] = {};
        JDIMENSION widthBlocks[MAX_COMPONENTS], heightBlocks[MAX_COMPONENTS], bandOffset[MAX_COMPONENTS];
        for (int ci = 0; ci < components; ++ci) {
            const jpeg_component_info& c = top.comp_info[ci];
            auto up = [](long a, long b) { return JDIMENSION((a + b - 1) / b); };
            widthBlocks[ci] = up(up(long(width) * c.h_samp_factor, top.max_h_samp_factor), DCTSIZE);
            heightBlocks[ci] = up(up(long(height) * c.v_samp_factor, top.max_v_samp_factor), DCTSIZE);
            bandOffset[ci] = JDIMENSION(long(splitRow) * c.v_samp_factor / top.max_v_samp_factor / DCTSIZE);
            wholeArrays[ci] = (*top.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&top), JPOOL_IMAGE,
                TRUE, up(widthBlocks[ci], c.h_samp_factor) * c.h_samp_factor,
                up(heightBlocks[ci], c.v_samp_factor) * c.v_samp_factor, JDIMENSION(c.v_samp_factor));
        }
        jvirt_barray_ptr* topArrays = jpeg_read_coefficients(&top);

        jpeg_mem_src(&bottom, bottomBytes.data(), static_cast<unsigned long>(bottomBytes.size()));
        jpeg_read_header(&bottom, TRUE);
        jvirt_barray_ptr* bottomArrays = jpeg_read_coefficients(&bottom);

        auto copyBand = [&](j_decompress_ptr band, jvirt_barray_ptr* arrays, int ci, JDIMENSION offset) {
            const jpeg_component_info& c = band->comp_info[ci];
            std::size_t rowBytes = std::size_t(c.width_in_blocks) * sizeof(JBLOCK);
            for (JDIMENSION r = 0; r < c.height_in_blocks; ++r) {
                JBLOCKARRAY from = (*band->mem->access_virt_barray)(
                    reinterpret_cast<j_common_ptr>(band), arrays[ci], r, 1, FALSE);
                JBLOCKARRAY to = (*top.mem->access_virt_barray)(
                    reinterpret_cast<j_common_ptr>(&top), wholeArrays[ci], offset + r, 1, TRUE);
                std::memcpy(to[0], from[0], rowBytes);
            }
        };
        for (int ci = 0; ci < components; ++ci) {
            copyBand(&top, topArrays, ci, 0);
            copyBand(&bottom, bottomArrays, ci, bandOffset[ci]);
        }

        whole.dest = &dest->pub;
        jpeg_copy_critical_parameters(&top, &whole); // same quantisation tables and sampling
        whole.image_height = JDIMENSION(height);
        applyFixedSettings(whole);
        jpeg_write_coefficients(&whole, wholeArrays);
        jpeg_finish_compress(&whole);

        jpeg_destroy_compress(&whole);
        jpeg_destroy_decompress(&bottom);
        jpeg_destroy_decompress(&top);
    }
}

void writeJpegSingleThreaded(const TBitmap& target, ByteSink& out)
{
    PixelRows rows(target);
    encodeRows(rows, 0, rows.height(), out);
}

void writeJpeg(const TBitmap& target, ByteSink& out)
{
    PixelRows rows(target);
    const int w = rows.width();
    const int h = rows.height();
    // Oversized or tiny pictures take the plain path, which also raises libjpeg's
    // own errors for them.
    if (std::int64_t(w) * h < kMinParallelPixels || h < 4 * kMcuRows || w > JPEG_MAX_DIMENSION
        || h > JPEG_MAX_DIMENSION || std::thread::hardware_concurrency() < 2) {
        encodeRows(rows, 0, h, out);
        return;
    }
    const int split = (h / 2) / kMcuRows * kMcuRows;
    VectorSink topBytes, bottomBytes;
    std::exception_ptr bottomError;
    std::thread worker([&] {
        try {
            encodeRows(rows, split, h, bottomBytes);
        } catch (...) {
            bottomError = std::current_exception();
        }
    });
    std::exception_ptr topError;
    try {
        encodeRows(rows, 0, split, topBytes);
    } catch (...) {
        topError = std::current_exception();
    }
    worker.join();
    if (topError)
        std::rethrow_exception(topError);
    if (bottomError)
        std::rethrow_exception(bottomError);
    joinBands(topBytes.bytes(), bottomBytes.bytes(), w, h, split, out);
}

} // namespace quill
