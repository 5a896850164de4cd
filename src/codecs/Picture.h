// The picture container and the format registry.
//
// The registry lists the readable formats in a fixed order (wmf, emf, ico, bmp,
// jpeg, jpg, png, gif); extensions are stored lowered. A file's picture class is
// chosen by its extension alone, compared from the last entry to the first.
#pragma once

#include "Loaders.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// What a decode may need to know of where the picture is shown.
struct LoadOptions {
    // The background of a GIF without a global colour table.
    TColor windowColor = kDefaultWindowColor;
};

// A format's check of a file's first bytes (Loaders.h).
using HeadCheck = void (*)(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes);
// A format's reading of the picture's size as its file declares it, from the
// file's first bytes (Loaders.h); nullopt when they do not tell it.
using HeadSize = std::optional<PictureSize> (*)(const std::uint8_t* head, std::size_t headBytes);

// Everything the program asks about a format it opens: adding a format is
// adding one entry.
struct FormatEntry {
    std::string extension; // lowered, without the dot
    std::string description; // "Metafiles", "JPEG Image File" ...
    std::string className; // "TMetafile", "TJPEGImage" ...
    std::unique_ptr<TGraphic> (*load)(FileBytes bytes, const LoadOptions& options) = nullptr;
    HeadCheck checkHead = nullptr;
    // nullptr: the head does not declare a size (metafiles draw at theirs).
    HeadSize headSize = nullptr;
    // The MIME types a desktop knows such files by, the shared database's first,
    // separated by ';': "image/wmf;image/x-wmf".
    std::string mimeTypes;
    // Memory the picture holds once open, in bytes per pixel of the declared
    // size: PNG, GIF, BMP and icon files decode whole while opening (some
    // through a second buffer); a JPEG reads its header only and a metafile
    // its records, their pixels come later.
    int openBytesPerPixel = 0;
    // Memory that making a bitmap of the open picture takes beside it, in bytes
    // per pixel: a converted copy; for a JPEG not yet decoded, libjpeg's working
    // memory (a progressive file keeps every coefficient).
    int bitmapBytesPerPixel = 4;
};

// The registry, filled once in its fixed order.
const std::vector<FormatEntry>& formatRegistry();

// Every MIME type of the registry, in its order, once each, each followed by
// ';': the desktop entry's MimeType list.
std::string registryMimeTypes();

// The open-dialog filter: "All (...)|masks|" followed by one "Description (*.ext)|*.ext"
// entry per format from the last registered to the first, joined by '|'.
std::string openDialogFilter();

// The extension of a path's file name: the part after the last dot of the name
// (not of a folder), without the dot, in its own letter case; empty without a dot.
std::string fileExtension(const std::string& path);

// The registry entry for a path's extension, or nullptr.
const FormatEntry* findFormat(const std::string& path);

// Reads a whole regular file (a symbolic link is followed). Throws EFOpenError
// "Cannot open file "<full path>". <reason>": the system's text (no such file,
// permission denied ...), "Is a directory", or a text saying the path names a
// device, a pipe or socket, or something else that is not a regular file; none
// of these is opened for reading, so a device cannot stream without end and a
// FIFO cannot block. With a head check, the file's first kFileHeadBytes (all
// of it when shorter) are read and checked first, and whatever the check
// throws ends the read there. A file larger than the memory the machine can
// give then throws EOutOfResources "Out of system resources" before the rest
// is read.
FileBytes readWholeFile(const std::string& path, HeadCheck checkHead = nullptr);

// Decodes a file's bytes, read and head-checked by readWholeFile, with the
// class the path's extension names. Throws what loadPictureFile throws.
std::unique_ptr<TGraphic> loadPictureBytes(const std::string& path, FileBytes bytes, const LoadOptions& options = {});

// Loads a picture with the class its extension names, its head checked before
// the rest is read. Throws EInvalidGraphic "Unknown picture file extension
// (.<ext>)", EFOpenError, or the class's own error.
std::unique_ptr<TGraphic> loadPictureFile(const std::string& path, const LoadOptions& options = {});

// The picture container: holds at most one graphic. LoadFromFile replaces the
// graphic only when loading succeeded; Clear frees it at once.
class TPicture {
public:
    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> graphic) { graphic_ = std::move(graphic); }
    void LoadFromFile(const std::string& path, const LoadOptions& options = {})
    {
        graphic_ = loadPictureFile(path, options);
    }
    // Makes the picture a bitmap sharing the source's pixels (nullptr clears).
    void Assign(const TGraphic* source);
    void Clear() { graphic_.reset(); }
    // Hands the graphic over to the caller; the picture is then empty.
    std::unique_ptr<TGraphic> Take() { return std::move(graphic_); }
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

private:
    std::unique_ptr<TGraphic> graphic_;
};

} // namespace quill
