#include "Picture.h"

#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace quill {

namespace {
    std::string lowered(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return s;
    }

    void addFormat(std::vector<FormatEntry>& list, const char* ext, const char* description, const char* className,
        std::unique_ptr<TGraphic> (*load)(FileBytes))
    {
        list.push_back({ lowered(ext), description, className, load });
    }
}

const std::vector<FormatEntry>& formatRegistry()
{
    static const std::vector<FormatEntry> registry = [] {
        std::vector<FormatEntry> list;
        addFormat(list, "wmf", "Metafiles", "TMetafile", loadMetafileFile);
        addFormat(list, "emf", "Enhanced Metafiles", "TMetafile", loadMetafileFile);
        addFormat(list, "ico", "Icons", "TIcon", loadIconFile);
        addFormat(list, "bmp", "Bitmaps", "TBitmap", loadBitmapFile);
        addFormat(list, "jpeg", "JPEG Image File", "TJPEGImage", loadJpegFile);
        addFormat(list, "jpg", "JPEG Image File", "TJPEGImage", loadJpegFile);
        addFormat(list, "PNG", "Portable Network Graphics", "TPngImage", loadPngFile);
        addFormat(list, "GIF", "GIF Image", "TGIFImage", loadGifFile);
        return list;
    }();
    return registry;
}

std::string openDialogFilter()
{
    const auto& registry = formatRegistry();
    std::string descriptions, masks;
    int taken = 0;
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
        if (it->extension.empty() || !it->load)
            continue;
        if (taken++ > 0) {
            descriptions += '|';
            masks += ';';
        }
        descriptions += it->description + " (*." + it->extension + ")|*." + it->extension;
        masks += "*." + it->extension;
    }
    if (taken > 1)
        descriptions = "All (" + masks + ")|" + masks + "|" + descriptions;
    return descriptions;
}

std::string fileExtension(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    return path.substr(dot + 1);
}

const FormatEntry* findFormat(const std::string& path)
{
    std::string ext = lowered(fileExtension(path));
    const auto& registry = formatRegistry();
    for (auto it = registry.rbegin(); it != registry.rend(); ++it)
        if (it->extension == ext)
            return &*it;
    return nullptr;
}

FileBytes readWholeFile(const std::string& path)
{
    std::string full = path;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec)
        full = absolute.lexically_normal().string();
    auto fail = [&](int err) -> EFOpenError {
        return EFOpenError("Cannot open file \"" + full + "\". " + std::strerror(err));
    };
    if (std::filesystem::is_directory(path, ec))
        throw fail(EISDIR);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw fail(errno);
    FileBytes bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (n < sizeof buffer) {
            int err = std::ferror(f) ? errno : 0;
            std::fclose(f);
            if (err)
                throw fail(err);
            break;
        }
    }
    return bytes;
}

std::unique_ptr<TGraphic> loadPictureFile(const std::string& path)
{
    const FormatEntry* entry = findFormat(path);
    if (!entry)
        throw EInvalidGraphic("Unknown picture file extension (." + fileExtension(path) + ")");
    return entry->load(readWholeFile(path));
}

void TPicture::Assign(const TGraphic* source)
{
    if (!source) {
        graphic_.reset();
        return;
    }
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Assign(source);
    graphic_ = std::move(bitmap);
}

} // namespace quill
