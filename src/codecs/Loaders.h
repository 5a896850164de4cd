// One loader per file format: each takes the whole file's bytes and returns the
// picture, or throws the format's message (see each codec's header).
#pragma once

#include "pixel/Colors.h"
#include "pixel/Graphic.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quill {

using FileBytes = std::vector<std::uint8_t>;

std::unique_ptr<TGraphic> loadBitmapFile(FileBytes bytes);   // TBitmap,    BmpCodec.cpp
std::unique_ptr<TGraphic> loadIconFile(FileBytes bytes);     // TIcon,      IcoCodec.cpp
std::unique_ptr<TGraphic> loadMetafileFile(FileBytes bytes); // TMetafile,  metafile/Metafile.cpp (WMF and EMF)
std::unique_ptr<TGraphic> loadJpegFile(FileBytes bytes);     // TJPEGImage, JpegCodec.cpp
std::unique_ptr<TGraphic> loadPngFile(FileBytes bytes);      // TPngImage,  PngCodec.cpp
// windowColor: the background of a GIF without a global colour table.
std::unique_ptr<TGraphic> loadGifFile(FileBytes bytes, TColor windowColor = kDefaultWindowColor); // TGIFImage, GifCodec.cpp

} // namespace quill
