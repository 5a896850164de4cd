// TBitmap: the raster all pixel logic works on.
//
// Rows are addressed top row first. A row of W pixels at b bits per pixel takes
// ((W * b + 31) / 32) * 4 bytes. Device format is stored as 32-bit rows (blue,
// green, red, fourth byte) and reads back as pfDevice. Bitmaps assigned from one
// another share their storage until one of them changes (copy on write).
//
// Sizing:    new pixels are white; the top-left overlap keeps its colours; a 0
//            width or height means no pixels (both values and the format kept).
// Failures:  EInvalidGraphicOperation "Scan line index out of range",
//            EInvalidGraphic "Invalid pixel format" (pfCustom),
//            EOutOfResources when storage above kMaxBitmapBytes or above what
//            the machine can give (MemoryBudget.h) is asked for, or cannot be
//            had. A failed operation leaves the bitmap as it was.
#pragma once

#include "Colors.h"
#include "Graphic.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quill {

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };

struct TRGBQuad {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// The largest pixel storage one bitmap may hold. Linux overcommits memory, so a
// successful allocation proves nothing; sizes above this are refused up front.
inline constexpr std::size_t kMaxBitmapBytes = std::size_t(1) << 31;

// Bits per pixel of a row format (32 for pfDevice, 0 for pfCustom).
int bitsPerPixel(TPixelFormat format);
// Bytes per row for width pixels in format, or 0 when width <= 0.
std::size_t rowBytesFor(int width, TPixelFormat format);

// Reference-counted pixel storage (one block of rows). Large blocks are 2 MB
// aligned and asked for transparent huge pages; the last one freed is kept
// for the next large block of about its size (the pages stay mapped, so the
// next bitmap pays no first-touch faults), as Bitmap.cpp explains. Its bytes
// are not cleared: new storage holds whatever was there.
class PixelStorage {
public:
    // Gives the kept block, if any, back to the system now.
    static void releaseKept();

    // Throws EOutOfResources when bytes exceeds kMaxBitmapBytes or what the machine
    // can give now (requireMemory), or cannot be had.
    explicit PixelStorage(std::size_t bytes);
    ~PixelStorage();
    PixelStorage(const PixelStorage&) = delete;
    PixelStorage& operator=(const PixelStorage&) = delete;
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    // Copying is Assign: a TBitmap copy shares storage with its source.
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    // Moving hands over the storage and every property; the moved-from bitmap is
    // left empty (0 x 0, no pixels).
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;
    ~TBitmap() override = default;

    const char* ClassName() const override { return "TBitmap"; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int width) { SetSize(width, height_); }
    void SetHeight(int height) { SetSize(width_, height); }
    // Negative values count as 0.
    void SetSize(int width, int height);
    // For decoders that write every pixel of every row themselves: sizes the
    // bitmap to width x height in its format with new storage whose pixels are
    // not made white first (row padding is zeroed). The old pixels are dropped.
    void SetSizeForOverwrite(int width, int height);

    TPixelFormat PixelFormat() const { return format_; }
    void SetPixelFormat(TPixelFormat format);

    // Address of row `row` counted from the top, private to this bitmap (a shared
    // storage is copied first). Valid until the size or format changes.
    std::uint8_t* ScanLine(int row);
    // Read-only row access that never copies shared storage. Same range check.
    const std::uint8_t* ScanLineRead(int row) const;
    std::size_t RowBytes() const { return rowBytesFor(width_, storedFormat()); }

    // Canvas.Pixels: read gives 0x00BBGGRR, or -1 outside the bitmap; write takes
    // ColorToRGB of the value and does nothing outside the bitmap.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);

    // nullptr makes the bitmap empty; a TBitmap shares its storage; other picture
    // classes convert themselves (TGraphic::AssignTo).
    void Assign(const TGraphic* source);

    const std::vector<TRGBQuad>& ColorTable() const { return colorTable_; }
    // For decoders: sets the table of an indexed bitmap (padded or cut to the
    // format's entry count). The pixels keep their indices.
    void SetColorTable(std::vector<TRGBQuad> table);

    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value) { transparent_ = value; }
    TColor TransparentColor() const { return transparentColor_; }
    void SetTransparentColor(TColor color) { transparentColor_ = color; }
    TAlphaFormat AlphaFormat() const { return alphaFormat_; }
    void SetAlphaFormat(TAlphaFormat format) { alphaFormat_ = format; }

    // Whether the pixels carry opacity: 32-bit rows with AlphaFormat afDefined,
    // each pixel blue, green, red premultiplied by its opacity a (every colour
    // byte <= a) and a in the fourth byte; (0, 0, 0, 0) is fully transparent.
    // ScanLineRead gives those rows as they are. Every other bitmap is opaque
    // and its fourth byte means nothing. The resampler, the cut and the turns
    // keep the opacity; JPEG and BMP flatten it (SaveFormats.h).
    bool HasOpacity() const { return alphaFormat_ != afIgnored && storedFormat() == pf32bit; }

    bool HasPixels() const { return storage_ != nullptr; }
    bool SharesStorageWith(const TBitmap& other) const { return storage_ && storage_ == other.storage_; }

    void AssignTo(TBitmap& target) const override;
    ViewRaster ViewPixels() const override;
    // The ViewPixels words of the region left, top, width x height (which must
    // lie inside the bitmap), row by row into out, `stride` words apart. Reads
    // only that region's stored rows: for a view that converts what it shows.
    void ViewRegion(int left, int top, int width, int height, std::uint32_t* out, std::size_t stride) const;

    // The format the rows are stored in: a device-format bitmap keeps 32-bit rows.
    TPixelFormat storedFormat() const { return format_ == pfDevice ? pf32bit : format_; }

private:
    void makeUnique();
    void checkRow(int row) const;
    std::vector<TRGBQuad> tableFor(TPixelFormat format) const;

    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = pfDevice;
    std::shared_ptr<PixelStorage> storage_;
    std::vector<TRGBQuad> colorTable_;
    bool transparent_ = false;
    TColor transparentColor_ = 0;
    TAlphaFormat alphaFormat_ = afIgnored;
};

// Default colour tables: the 16-colour system palette and the 256-entry halftone
// palette used when a bitmap is converted to pf4bit or pf8bit.
const std::vector<TRGBQuad>& systemPalette16();
const std::vector<TRGBQuad>& halftonePalette256();

} // namespace quill
