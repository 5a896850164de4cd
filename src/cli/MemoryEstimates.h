// What one file's conversion holds in memory at each of its parts, for the
// batch's admission of files (MemoryGate.h). Estimates are generous: the
// allocations themselves have the last word (MemoryBudget.h).
//
// The sizes come from what is known at each point: the file's size before it
// is read, the size its head declares (the format registry's head reader) once
// it is read, the picture's and the shown size once it is open. What a format
// costs per pixel is a column of its table (Picture.h, SaveFormats.h), never a
// rule here.
#pragma once

#include "codecs/Picture.h"
#include "codecs/SaveFormats.h"
#include "document/Document.h"

#include <cstdint>
#include <optional>

namespace quill::cli {

// Memory a file's work takes beside its pictures: libjpeg and zlib state, the
// file writer's buffer, rows in flight, thread stacks.
inline constexpr std::uint64_t kWorkOverheadBytes = std::uint64_t(16) << 20;

class MemoryEstimates {
public:
    // format: the registry entry of the file's extension (nullptr: none).
    MemoryEstimates(std::uint64_t fileBytes, const FormatEntry* format)
        : fileBytes_(fileBytes)
        , format_(format)
    {
    }

    // While the file is read: its bytes.
    long double reading() const;
    // While it decodes: its bytes and what the picture holds once open, at the
    // size its head declares (nullopt: none counted).
    long double opening(std::optional<PictureSize> declared) const;
    // Held from the open on: the file and the picture at 4 bytes a pixel.
    long double resident(const TDocument& d) const;
    // The picture resampled to the size shown, and the region taken from it.
    long double cut(const TDocument& d) const;
    long double rotate(const TDocument& d, long double angleDegrees) const;
    // The resampled target, and what the encoder holds beside it.
    long double save(const TDocument& d, SaveFormat format) const;
    // A streamed save instead: the file and what the stream holds
    // (streamedSaveBytes: a band of rows and the target), never the picture.
    long double streamed(std::uint64_t streamBytes) const;

private:
    // The picture as a bitmap beside it.
    long double bitmap(const TDocument& d) const;

    std::uint64_t fileBytes_;
    const FormatEntry* format_;
};

// bytes as a whole number, at most some 1.8e19.
std::uint64_t saturatedBytes(long double bytes);

} // namespace quill::cli
