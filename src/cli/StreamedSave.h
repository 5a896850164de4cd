// The plain conversion, streamed: a JPEG's rows flow from the decoder into the
// area-averaging resampler band by band, and the full-size picture is never
// held. Only the target picture is, and it goes to the same encoder as a
// save's; or, for an upright photo written as a JPEG on one thread, not even
// that: the JPEG writer asks for the target rows as it codes them.
//
// Same bytes as Save As, by construction: the decoder gives the rows the
// picture's own decode gives (JpegRowReader), the band-wise resampler runs the
// whole-picture resampler's plan and kernels (BandResampler), and the target
// goes through saveBitmapFile as the document's save sends it. Everything else
// is the document's: the sizes come from its zoom and size boxes as the steps
// left them, the replace question goes to its host.
//
// A photo stored turned (an EXIF orientation) is resampled as stored, each
// target pixel from the upright picture's spans, and only the small target is
// turned upright (uprightBitmap, the decode's own turn).
//
// Used only where the steps leave the picture as opened (Conversion.cpp) and
// the picture is one it streams: a JPEG not decoded yet, in colour, without a
// colour profile, at sizes the band-wise resampler takes. Anything else (other
// formats, grey or CMYK JPEGs, colour profiles, a picture already decoded) is
// left to TDocument::SaveAs.
#pragma once

#include "codecs/SaveFormats.h"
#include "document/Document.h"

#include <cstdint>
#include <string>

namespace quill::cli {

// The bytes a streamed save of the document's picture holds at most beside
// the file (the target, turned once more for an EXIF orientation, the band of
// source rows, libjpeg's state), or 0 when the picture is not one it streams.
std::uint64_t streamedSaveBytes(const TDocument& document);

// Saves the document's picture as document.SaveAs(fileName, format, options)
// would, asking `host` (the document's host) the replace question and running
// the work through it. Returns false, having done nothing, when the picture is
// not one it streams: the caller then calls SaveAs. Failures are SaveAs's, with
// its messages; a cancelled save returns true with the destination untouched.
//
// mayUseHelpers: a large photo is decoded as two parts on two threads, as its
// whole decode would be (a second decoder skips to the bottom part); false
// where other work already uses the cores (a batch's files side by side).
bool saveStreamed(TDocument& document, DocumentHost& host, const std::string& fileName, SaveFormat format,
    const SaveOptions& options, bool mayUseHelpers = true);

} // namespace quill::cli
