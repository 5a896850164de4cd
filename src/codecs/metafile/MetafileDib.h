// Device-independent bitmaps inside metafile records.
#pragma once

#include "MetafileCanvas.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quill {

// Decodes a DIB whose header (BITMAPCOREHEADER, BITMAPINFOHEADER or a later
// version, then masks and colour table) lies in info[0, infoBytes) and whose pixel
// rows lie in bits[0, bitsBytes). Reads 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed or with bit-field masks, bottom-up or top-down. The result is top
// row first and opaque, unless `keepAlpha` and the DIB has 32 bits, when the
// fourth byte is taken as straight alpha.
//
// Returns nullopt for anything it cannot read: compressed data (RLE, embedded JPEG
// or PNG), colour indices into a palette, a header or a colour table that does not
// fit, fewer pixel bytes than the rows need, or more pixels than a picture may
// hold (maxPictureBytes, DecodeLimits.h) or the machine can give now. Never reads
// outside the two ranges.
std::optional<MetafileRaster> decodeMetafileDib(
    const std::uint8_t* info, std::size_t infoBytes, const std::uint8_t* bits, std::size_t bitsBytes, bool keepAlpha);

// The same for a packed DIB (header, colour table and rows back to back) as WMF
// records hold them.
std::optional<MetafileRaster> decodePackedMetafileDib(const std::uint8_t* dib, std::size_t bytes, bool keepAlpha);

// The part (x, y, w, h) of a raster (a negative size counts leftwards or upwards),
// clipped to the raster; nullopt when nothing is left.
std::optional<MetafileRaster> cropMetafileRaster(
    MetafileRaster raster, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

} // namespace quill
