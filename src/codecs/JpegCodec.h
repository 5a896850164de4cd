// TJPEGImage: a JPEG picture, decoded with libjpeg on first use.
//
// Opening keeps the whole file and reads only its header (size, colour space
// and EXIF orientation); a header libjpeg rejects throws EJPEG "JPEG error #<number>" with
// libjpeg's message number (53 for a file that does not start with the
// start-of-image marker; the head check of Loaders.h is that marker). The
// pixels are decoded the first time they are needed
// (ViewPixels, AssignTo) and cached in a bitmap that AssignTo shares with its
// target (copy on write), so a picture is decoded at most once.
//
// The decoded bitmap, at full size:
//   colour (YCbCr, RGB)   pf24bit
//   CMYK, YCCK            pf24bit, converted to RGB; with an Adobe marker the
//                         samples are taken as stored inverted (Adobe's habit)
//   grey (one component)  pf8bit, reduced to 236 evenly spaced grey levels with
//                         Floyd-Steinberg error diffusion (libjpeg's one-pass
//                         quantiser); the colour table holds those levels
// Upright: the EXIF orientation of the first Exif APP1 segment (values 1 to 8,
// mirrored ones included; read as ExifOrientation.h says) is applied as an
// exact turn or flip of the decoded pixels (uprightBitmap, beside the quarter
// turns in pixel/RotateBitmap.h), so Width, Height (known from the
// header alone), AssignTo and ViewPixels all give the picture as it is meant to
// be seen. A missing, damaged or out-of-range tag means 1 (as stored), never an
// error.
// Everything else uses libjpeg's default settings (accurate integer inverse
// transform, smooth chroma upsampling, block smoothing). Rows are decoded
// straight into the bitmap's storage; a large colour picture of one scan is
// decoded by two decompressors on two threads, top and bottom part, to the
// same pixels.
//
// Decoding failures:
//   damaged or truncated scan data: libjpeg warns and fills in what is missing;
//     the picture keeps what was decoded, no error
//   data libjpeg gives up on: EJPEG "JPEG error #<number>"
//   memory, before any decoding work: EOutOfResources "Out of system
//     resources" for a bitmap above maxPictureBytes, libjpeg's whole-image
//     coefficient buffer (files of several scans) above
//     maxJpegCoefficientBytes, or the two together above what the machine can
//     give (MemoryBudget.h); libjpeg's own buffers are held to the same budget
//     (max_memory_to_use), and its out-of-memory errors give the same message
//   more than maxJpegScans scans: EJPEG
// A failed decode caches nothing; the next use tries again. (Limits named
// here are those of kDecodeLimits, DecodeLimits.h.)
//
// Decoding work follows the data, not the declared frame (EJPEG, before any
// pixel is decoded). Scan data is what lies between the end of the first scan
// header and the end-of-image marker (or the end of the file); whatever follows
// the end of the image counts for nothing.
//   - too little data: every block of a Huffman-coded frame costs at least one
//     bit of scan data (its DC coefficient's code). Scan data that could not
//     fill minFilledShare (1/8) of the frame's blocks even at that rate fails
//     with JERR_INPUT_EOF. A real photo spends some 50 to 200 bits a block, so
//     one cut off in mid-download still opens, grey below, unless less than
//     about a thousandth of it arrived; a few hundred bytes claiming
//     16000 x 16000 pixels do not open, whatever follows them.
//   - too much scan work: each scan of a progressive file walks every block of
//     its components, however few bytes it holds. All scans together may decode
//     jpegScanBlocksAllowance blocks plus jpegScanBlocksPerByte for each byte of
//     scan data, else JERR_BAD_PROGRESSION. Encoders write about ten scans,
//     some 40 block visits a byte at worst; a small scan repeated hundreds of
//     times over a large frame is refused at the scan that crosses the limit.
#pragma once

#include "Loaders.h"

#include "pixel/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quill {

// Test hook: while set, a colour picture of one scan that is tall enough is
// decoded by two decompressors one after the other on the calling thread, the
// bottom part first and never dropped, whatever the cores; so its rows can be
// checked on a loaded machine.
void decodeJpegPartsInTurn(bool inTurn);

class TJPEGImage : public TGraphic {
public:
    // Reads the header of a whole JPEG file. Throws EJPEG. With convertToSrgb,
    // the colours of a picture whose APP2 segments carry an RGB or grey
    // profile other than sRGB are converted to sRGB when decoded
    // (ColorProfile.h); a CMYK picture's profile is not used.
    explicit TJPEGImage(FileBytes bytes, bool convertToSrgb = true);

    const char* ClassName() const override { return "TJPEGImage"; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // One component: the picture decodes to grey levels in pf8bit.
    bool Grayscale() const { return components_ == 1; }
    // The EXIF orientation applied, 1 to 8 (1: stored upright or no valid tag).
    int Orientation() const { return orientation_; }
    // How many decompressors decoded the pixels (2 when a second thread took
    // the bottom part), 0 before the first decode. For tests and measurements.
    int DecompressorsUsed() const { return decompressors_; }
    // The file's bytes while the pixels are not decoded yet; empty afterwards.
    // For a reader that decodes them another way (JpegRowReader).
    const FileBytes& UndecodedBytes() const { return bytes_; }

    // The decoded bitmap, shared with target.
    void AssignTo(TBitmap& target) const override;
    // The decoded pixels, opaque.
    ViewRaster ViewPixels() const override;
    // Decodes the pixels now (once), as AssignTo would.
    void Decode() const override { decoded(); }

private:
    const TBitmap& decoded() const;

    // The file, until its pixels are decoded; then released, so that a big
    // photo is held once.
    mutable FileBytes bytes_;
    // The colour profile the decode converts from, until then; empty for none.
    mutable std::vector<std::uint8_t> profile_;
    int width_ = 0;
    int height_ = 0;
    int components_ = 0;
    int orientation_ = 1;
    mutable TBitmap bitmap_;
    mutable bool decoded_ = false;
    mutable int decompressors_ = 0;
};

// The rows of a JPEG file as stored (before any EXIF turn), decoded one after
// another into 32-bit rows, for a conversion that never holds the whole
// picture. A colour picture's rows are those TJPEGImage decodes from the same
// bytes, pixel for pixel: the same libjpeg settings, the same checks and limits
// (refusing what it refuses, with its errors), only four bytes a pixel (blue,
// green, red, 255) instead of three. Grey and CMYK pictures are not read here.
//
// The bytes must outlive the reader.
class JpegRowReader {
public:
    // Reads the header. Throws EJPEG as TJPEGImage does.
    explicit JpegRowReader(const FileBytes& bytes);
    ~JpegRowReader();
    JpegRowReader(const JpegRowReader&) = delete;
    JpegRowReader& operator=(const JpegRowReader&) = delete;

    // Three components that are neither CMYK nor YCCK: rows this reader gives.
    bool Colour() const;
    // An ICC profile segment (APP2 "ICC_PROFILE") is in the file.
    bool HasColourProfile() const { return hasProfile_; }
    int StoredWidth() const;
    int StoredHeight() const;
    // The EXIF orientation, 1 to 8, as TJPEGImage::Orientation reads it.
    int Orientation() const { return orientation_; }
    // libjpeg's whole-image coefficient buffer for a file of several scans
    // (progressive ones), 0 for one interleaved scan.
    std::uint64_t CoefficientBytes() const;

    // Checks the memory and the scan data and starts decoding. Throws as the
    // decode of TJPEGImage does (EJPEG, EOutOfResources). Requires Colour().
    void Start();
    // Decodes the next `count` rows, each 4 * StoredWidth() bytes, top to
    // bottom. Throws EJPEG when libjpeg gives up.
    void ReadRows(std::uint8_t* const* rows, int count);
    // Passes over the next `count` rows: their scan data is decoded, their
    // pixels are not, and the rows read after are those of a decode from the
    // top. Throws EJPEG when libjpeg gives up.
    void SkipRows(int count);

    // After Start: whether the whole-picture decode would take this picture as
    // two parts on two threads (one scan, tall enough, cores free), and the
    // share of the rows its top part takes then (the bottom part decodes the
    // top's scan data as it skips, so the top takes more than half).
    bool DecodesInTwo() const;
    double TopShare() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    int orientation_ = 1;
    bool hasProfile_ = false;
};

} // namespace quill
