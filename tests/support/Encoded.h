// A picture encoded in memory as a save would write it to a file.
#pragma once

#include "codecs/SafeFile.h"
#include "codecs/SaveFormats.h"

#include <cstdint>
#include <vector>

namespace quill::test {

inline std::vector<std::uint8_t> encode(const TBitmap& picture, SaveFormat format, const SaveOptions& options = {})
{
    VectorSink sink;
    writeBitmap(picture, sink, format, options);
    return sink.bytes();
}

} // namespace quill::test
