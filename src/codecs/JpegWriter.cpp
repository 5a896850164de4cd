#include "JpegWriter.h"

#include "SaveFormats.h"
#include "pixel/Errors.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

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

void writeJpeg(const TBitmap& target, ByteSink& out)
{
    PixelRows rows(target);
    encodeRows(rows, 0, rows.height(), out);
}

} // namespace quill
