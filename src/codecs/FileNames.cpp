/*
 * Finds a file name's extension at the name's last dot, lowers ASCII letters, and makes typed
 * names absolute; extractFileExt and changeFileExt share extensionStart, so both agree on where
 * the extension starts.
 */
#include "FileNames.h"

#include <filesystem>

namespace quill {

namespace {
    // Index of the file name's last dot, or npos when the name (after the last
    // folder separator) has none.
    std::size_t extensionStart(const std::string& path)
    {
        std::size_t dot = path.rfind('.');
        if (dot == std::string::npos)
            return dot;
        // A slash after the dot means the dot belongs to a folder: in "a.b/photo" the dot is at 1
        // and the slash at 3, so the name has no extension.
        std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > dot)
            return std::string::npos;
        return dot;
    }
}

std::string extractFileExt(const std::string& path)
{
    std::size_t dot = extensionStart(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string lowerCase(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return result;
}

std::string changeFileExt(const std::string& path, const std::string& extension)
{
    std::size_t dot = extensionStart(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string dialogPath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

} // namespace quill
