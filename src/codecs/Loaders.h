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

std::unique_ptr<TGraphic> loadBitmapFile(FileBytes bytes); // TBitmap,    BmpCodec.cpp
std::unique_ptr<TGraphic> loadIconFile(FileBytes bytes); // TIcon,      IcoCodec.cpp
std::unique_ptr<TGraphic> loadMetafileFile(FileBytes bytes); // TMetafile,  metafile/Metafile.cpp (WMF and EMF)
std::unique_ptr<TGraphic> loadJpegFile(FileBytes bytes); // TJPEGImage, JpegCodec.cpp
std::unique_ptr<TGraphic> loadPngFile(FileBytes bytes); // TPngImage,  PngCodec.cpp
// windowColor: the background of a GIF without a global colour table.
std::unique_ptr<TGraphic> loadGifFile(
    FileBytes bytes, TColor windowColor = kDefaultWindowColor); // TGIFImage, GifCodec.cpp

// The first bytes read for a head check (the whole file when it is shorter).
inline constexpr std::size_t kFileHeadBytes = std::size_t(64) << 10;

// Head checks: `head` holds the first headBytes bytes of a file of fileBytes bytes.
void checkBitmapHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkIconHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkMetafileHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkJpegHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkPngHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
void checkGifHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);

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

} // namespace quill
