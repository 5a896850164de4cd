// ImageMagick as the independent decoder the conformance sweeps compare with,
// when it is installed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

// The 8-bit samples ImageMagick's `convert` decodes from `source` (a file name,
// with "[N]" appended for one image of several) in `layout` ("rgb", "rgba"),
// rows top first; nothing when ImageMagick is missing or fails.
inline std::optional<std::vector<std::uint8_t>> imageMagickPixels(const std::string& source, const std::string& layout)
{
    static const bool available = std::system("command -v convert > /dev/null 2>&1") == 0;
    if (!available)
        return std::nullopt;
    std::string command = "convert '" + source + "' -depth 8 " + layout + ":- 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    return out;
}

} // namespace quill::test
