// The EXIF orientation (tag 0x0112) of a JPEG's Exif APP1 segment, read the way
// Pillow reads it, the reader most other tools agree with:
//
//   segment    "Exif\0\0", then a TIFF header: "II" or "MM", 42, the offset of
//              the first IFD (at least 8); only that IFD is read.
//   entries    tag, type, count and a 4-byte field holding the data when it fits
//              there, else its offset from the TIFF header. An entry whose data
//              cannot be read is passed over: a type TIFF does not define, a
//              count of 0, or data reaching past the segment. A directory cut
//              short keeps the entries before the cut.
//   repeated   the last readable 0x0112 entry decides.
//   value      SHORT, LONG or SSHORT (types 3, 4, 8): the first of its values,
//              when it is 1 to 8. Any other value, or any other type, means 1.
//
// So a damaged entry never turns a picture; nothing here fails, and nothing is
// read outside the segment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill {

// The orientation 1 to 8 of an APP1 segment's data (`app1`, `size` bytes,
// starting with "Exif\0\0"); 1 for anything else.
int exifOrientation(const std::uint8_t* app1, std::size_t size);

} // namespace quill
