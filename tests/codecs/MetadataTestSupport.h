// Reading saved files back for the metadata and save-option tests: the marker
// segments of a JPEG, the chunks of a PNG, and exiftool's view of a file when
// exiftool is installed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

struct MarkerSegment {
    int marker = 0;
    std::vector<std::uint8_t> data; // after the length field
};

// A JPEG's marker segments from SOI up to and including SOS.
inline std::vector<MarkerSegment> markerSegments(const std::vector<std::uint8_t>& f)
{
    std::vector<MarkerSegment> segments;
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const int marker = f[i + 1];
        const std::size_t length = std::size_t(f[i + 2]) << 8 | f[i + 3];
        if (length < 2 || i + 2 + length > f.size())
            break;
        segments.push_back({ marker,
            std::vector<std::uint8_t>(f.begin() + std::ptrdiff_t(i + 4), f.begin() + std::ptrdiff_t(i + 2 + length)) });
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return segments;
}

struct PngChunkRead {
    std::string type;
    std::vector<std::uint8_t> data;
};

inline std::vector<PngChunkRead> pngChunks(const std::vector<std::uint8_t>& f)
{
    std::vector<PngChunkRead> chunks;
    std::size_t i = 8;
    while (i + 12 <= f.size()) {
        const std::size_t length
            = std::size_t(f[i]) << 24 | std::size_t(f[i + 1]) << 16 | std::size_t(f[i + 2]) << 8 | f[i + 3];
        if (i + 12 + length > f.size())
            break;
        chunks.push_back({ std::string(f.begin() + std::ptrdiff_t(i + 4), f.begin() + std::ptrdiff_t(i + 8)),
            std::vector<std::uint8_t>(f.begin() + std::ptrdiff_t(i + 8), f.begin() + std::ptrdiff_t(i + 8 + length)) });
        i += 12 + length;
    }
    return chunks;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool contains(const std::vector<std::uint8_t>& haystack, const std::string& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

inline std::string commandOutput(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

inline bool haveExiftool()
{
    static const bool available = std::system("command -v exiftool > /dev/null 2>&1") == 0;
    return available;
}

// exiftool's tags of a file, one "-Group:Name=value" a line (numbers as
// stored, the Validate tag among them), or nothing without exiftool.
inline std::optional<std::string> exiftoolTags(const std::filesystem::path& file)
{
    if (!haveExiftool())
        return std::nullopt;
    return "\n" + commandOutput("exiftool -a -n -G1 -args -all -Validate '" + file.string() + "' 2>&1");
}

// One tag's value in exiftoolTags' text ("IFD0:Orientation"), when present.
inline std::optional<std::string> tagValue(const std::string& tags, const std::string& name)
{
    const std::string key = "\n-" + name + "=";
    std::size_t at = tags.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    at += key.size();
    return tags.substr(at, tags.find('\n', at) - at);
}

// Pillow under the system's Python, when it is there.
inline std::optional<std::string> systemPython()
{
    for (const char* python : { "/usr/bin/python3", "python3" }) {
        std::string check = std::string(python) + " -c 'import PIL' > /dev/null 2>&1";
        if (std::system(check.c_str()) == 0)
            return std::string(python);
    }
    return std::nullopt;
}

} // namespace quill::test
