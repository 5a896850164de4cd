// One loader per file format: each takes the whole file's bytes and returns the
// picture, or throws the format's message (see each codec's header).
//
// Before a file is read whole, its first bytes are checked by the format's head
// check: its signature and the header those bytes decide. A head check throws
// exactly what the loader would throw for the whole file, in the same order,
// and nothing where the rest of the file could still matter; so a file that is
// no picture of its format (a sparse 3 GB file of zeros named .png) fails at
// once, without being read.
#pragma once

#include "pixel/Colors.h"
#include "pixel/Graphic.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quill {

using FileBytes = std::vector<std::uint8_t>;

// What a decode may need to know of where the picture is shown.
struct LoadOptions {
    // The background of a GIF without a global colour table.
    TColor windowColor = kDefaultWindowColor;
    // Convert the colours of a picture carrying a colour profile other than
    // sRGB to sRGB (ColorProfile.h). Off when the pixels are to be saved as
    // stored, beside their original profile.
    bool convertToSrgb = true;
};

std::unique_ptr<TGraphic> loadBitmapFile(FileBytes bytes); // TBitmap,    BmpCodec.cpp
std::unique_ptr<TGraphic> loadIconFile(FileBytes bytes); // TIcon,      IcoCodec.cpp
std::unique_ptr<TGraphic> loadMetafileFile(FileBytes bytes); // TMetafile,  metafile/Metafile.cpp (WMF and EMF)
std::unique_ptr<TGraphic> loadJpegFile(FileBytes bytes, const LoadOptions& options = {}); // TJPEGImage, JpegCodec.cpp
std::unique_ptr<TGraphic> loadPngFile(FileBytes bytes, const LoadOptions& options = {}); // TPngImage,  PngCodec.cpp
// windowColor: the background of a GIF without a global colour table.
std::unique_ptr<TGraphic> loadGifFile(
    FileBytes bytes, TColor windowColor = kDefaultWindowColor); // TGIFImage, GifCodec.cpp
std::unique_ptr<TGraphic> loadHeifFile(FileBytes bytes); // THEIFImage, HeifCodec.cpp
std::unique_ptr<TGraphic> loadAvifFile(FileBytes bytes); // TAVIFImage, HeifCodec.cpp
std::unique_ptr<TGraphic> loadWebpFile(FileBytes bytes); // TWebPImage, WebpCodec.cpp

// The first bytes read for a head check (the whole file when it is shorter).
inline constexpr std::size_t kFileHeadBytes = std::size_t(64) << 10;

// Head checks: `head` holds the first headBytes bytes of a file of fileBytes bytes.
void checkBitmapHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkIconHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkMetafileHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkJpegHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkPngHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkGifHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkHeifHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkAvifHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkWebpHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);

// The size a picture's file declares, in pixels.
struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Head readers (PictureHeads.cpp): the size the file's header declares, read
// from its first headBytes bytes; nullopt when they hold no such header. They
// judge nothing (the head checks and loaders do): a size is only an estimate's
// input. An icon declares the largest image of its directory.
std::optional<PictureSize> bitmapHeadSize(const std::uint8_t* head, std::size_t headBytes);
std::optional<PictureSize> iconHeadSize(const std::uint8_t* head, std::size_t headBytes);
std::optional<PictureSize> jpegHeadSize(const std::uint8_t* head, std::size_t headBytes);
std::optional<PictureSize> pngHeadSize(const std::uint8_t* head, std::size_t headBytes);
std::optional<PictureSize> gifHeadSize(const std::uint8_t* head, std::size_t headBytes);
// HEIF and AVIF: the largest ispe box among the head's bytes (the primary
// picture's, before its turn); WebP: the frame header's size, or an
// animation's canvas.
std::optional<PictureSize> heifHeadSize(const std::uint8_t* head, std::size_t headBytes);
std::optional<PictureSize> webpHeadSize(const std::uint8_t* head, std::size_t headBytes);

// A file's bytes from its start, read as far as a picture end finder asks
// (readWholeFile makes one over the open file). Reads past the file's end give
// nothing more; a read error throws EFOpenError with the file's name.
class FilePrefix {
public:
    virtual ~FilePrefix() = default;
    // Makes the first min(bytes, fileSize()) bytes available and returns how
    // many are (fewer when the file shrank while being read).
    virtual std::size_t need(std::uint64_t bytes) = 0;
    virtual const std::uint8_t* data() const = 0;
    // The bytes available so far.
    virtual std::size_t size() const = 0;
    virtual std::uint64_t fileSize() const = 0;
};

// Picture end finders: the offset just past the last byte the format's loader
// reads (at most fileSize()), found by walking the file's structure, so that
// whatever follows a picture (padding, a trailer, a second picture) is never
// read. Where the structure ends early or is damaged, the end is the file's,
// and the loader sees the bytes it always saw.
using PictureEnd = std::uint64_t (*)(FilePrefix& file);
std::uint64_t jpegPictureEnd(FilePrefix& file); // the end-of-image marker
std::uint64_t pngPictureEnd(FilePrefix& file); // the IEND chunk
std::uint64_t gifPictureEnd(FilePrefix& file); // the trailer
std::uint64_t bitmapPictureEnd(FilePrefix& file); // the pixel rows, or a run-length stream's end code
std::uint64_t iconPictureEnd(FilePrefix& file); // the last image the directory names
std::uint64_t webpPictureEnd(FilePrefix& file); // the RIFF chunk
std::uint64_t heifPictureEnd(FilePrefix& file); // the last top-level box

} // namespace quill
