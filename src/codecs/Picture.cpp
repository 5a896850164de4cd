#include "Picture.h"

#include "FileNames.h"

#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include "pixel/MemoryBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill {

namespace {
    std::string lowered(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return s;
    }

    using Loader = std::unique_ptr<TGraphic> (*)(FileBytes bytes, const LoadOptions& options);

    // What a format costs in memory, in bytes per pixel (FormatEntry).
    struct MemoryCost {
        int onOpen;
        int toBitmap;
    };

    void addFormat(std::vector<FormatEntry>& list, const char* ext, const char* description, const char* className,
        Loader load, HeadCheck checkHead, HeadSize headSize, const char* mimeTypes, MemoryCost cost)
    {
        list.push_back(
            { lowered(ext), description, className, load, checkHead, headSize, mimeTypes, cost.onOpen, cost.toBitmap });
    }

    // The loaders that need nothing but the file.
    template <std::unique_ptr<TGraphic> (*load)(FileBytes)>
    std::unique_ptr<TGraphic> bytesOnly(FileBytes bytes, const LoadOptions&)
    {
        return load(std::move(bytes));
    }

    std::unique_ptr<TGraphic> loadGif(FileBytes bytes, const LoadOptions& options)
    {
        return loadGifFile(std::move(bytes), options.windowColor);
    }
}

const std::vector<FormatEntry>& formatRegistry()
{
    static const std::vector<FormatEntry> registry = [] {
        std::vector<FormatEntry> list;
        // PNG and GIF decode through a second buffer (interlaced or 16-bit rows,
        // the canvas of indices beside that of colours).
        addFormat(list, "wmf", "Metafiles", "TMetafile", bytesOnly<loadMetafileFile>, checkMetafileHead, nullptr,
            "image/wmf;image/x-wmf", { 0, 4 });
        addFormat(list, "emf", "Enhanced Metafiles", "TMetafile", bytesOnly<loadMetafileFile>, checkMetafileHead,
            nullptr, "image/emf;image/x-emf", { 0, 4 });
        addFormat(list, "ico", "Icons", "TIcon", bytesOnly<loadIconFile>, checkIconHead, iconHeadSize,
            "image/vnd.microsoft.icon", { 4, 4 });
        addFormat(list, "bmp", "Bitmaps", "TBitmap", bytesOnly<loadBitmapFile>, checkBitmapHead, bitmapHeadSize,
            "image/bmp", { 4, 4 });
        addFormat(list, "jpeg", "JPEG Image File", "TJPEGImage", bytesOnly<loadJpegFile>, checkJpegHead, jpegHeadSize,
            "image/jpeg", { 0, 6 });
        addFormat(list, "jpg", "JPEG Image File", "TJPEGImage", bytesOnly<loadJpegFile>, checkJpegHead, jpegHeadSize,
            "image/jpeg", { 0, 6 });
        addFormat(list, "PNG", "Portable Network Graphics", "TPngImage", bytesOnly<loadPngFile>, checkPngHead,
            pngHeadSize, "image/png", { 8, 4 });
        addFormat(list, "GIF", "GIF Image", "TGIFImage", loadGif, checkGifHead, gifHeadSize, "image/gif", { 8, 4 });
        return list;
    }();
    return registry;
}

std::string registryMimeTypes()
{
    std::string list;
    for (const FormatEntry& entry : formatRegistry()) {
        std::size_t begin = 0;
        while (begin < entry.mimeTypes.size()) {
            std::size_t end = std::min(entry.mimeTypes.find(';', begin), entry.mimeTypes.size());
            const std::string type = entry.mimeTypes.substr(begin, end - begin) + ';';
            if (type.size() > 1 && (";" + list).find(";" + type) == std::string::npos)
                list += type;
            begin = end + 1;
        }
    }
    return list;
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

namespace {
    // Owns one open file descriptor.
    class FileDescriptor {
    public:
        explicit FileDescriptor(int fd)
            : fd_(fd)
        {
        }
        ~FileDescriptor()
        {
            if (fd_ >= 0)
                ::close(fd_);
        }
        FileDescriptor(const FileDescriptor&) = delete;
        FileDescriptor& operator=(const FileDescriptor&) = delete;
        int get() const { return fd_; }

    private:
        int fd_;
    };

    // Why a file that is not a regular file cannot be read as a picture.
    const char* notRegularReason(mode_t mode)
    {
        if (S_ISDIR(mode))
            return std::strerror(EISDIR);
        if (S_ISFIFO(mode) || S_ISSOCK(mode))
            return "Is a pipe or socket, not a regular file";
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return "Is a device, not a regular file";
        return "Not a regular file";
    }
}

FileBytes readWholeFile(const std::string& path, HeadCheck checkHead)
{
    const std::string full = dialogPath(path);
    auto fail = [&](const char* reason) -> EFOpenError {
        return EFOpenError("Cannot open file \"" + full + "\". " + reason);
    };

    // Checked before opening, so that a device is never opened at all, and
    // again on the open descriptor, which is what is read. Non-blocking: a FIFO
    // that slipped in between cannot stall the open.
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        throw fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw fail(notRegularReason(info.st_mode));
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw fail(std::strerror(errno));
    if (::fstat(file.get(), &info) != 0)
        throw fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw fail(notRegularReason(info.st_mode));

    // Reads into `into` up to its end; false when the file ended first.
    auto readInto = [&](std::uint8_t* into, std::size_t bytes, std::size_t& done) {
        while (done < bytes) {
            ssize_t n = ::read(file.get(), into + done, bytes - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw fail(std::strerror(errno));
            }
            if (n == 0)
                return false; // the file shrank while being read: keep what it held
            done += std::size_t(n);
        }
        return true;
    };

    // The head first: a file that is no picture of its format fails on it, however
    // large (or sparse) the rest.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    FileBytes head;
    std::size_t headDone = 0;
    bool whole = true;
    if (checkHead) {
        head.resize(std::size_t(std::min<std::uint64_t>(size, kFileHeadBytes)));
        whole = readInto(head.data(), head.size(), headDone);
        checkHead(head.data(), headDone, whole ? size : headDone);
    }

    // The whole file is held in memory: one that the machine cannot hold is
    // refused before the rest is read.
    requireMemory(size, "the file " + full);
    FileBytes bytes(static_cast<std::size_t>(size));
    if (headDone > 0)
        std::memcpy(bytes.data(), head.data(), headDone);
    std::size_t done = headDone;
    if (whole)
        readInto(bytes.data(), bytes.size(), done);
    // A file that grows while being read is taken at the size it had when opened.
    bytes.resize(done);
    return bytes;
}

std::unique_ptr<TGraphic> loadPictureBytes(const std::string& path, FileBytes bytes, const LoadOptions& options)
{
    const FormatEntry* entry = findFormat(path);
    if (!entry)
        throw EInvalidGraphic("Unknown picture file extension (." + fileExtension(path) + ")");
    return entry->load(std::move(bytes), options);
}

std::unique_ptr<TGraphic> loadPictureFile(const std::string& path, const LoadOptions& options)
{
    const FormatEntry* entry = findFormat(path);
    if (!entry)
        throw EInvalidGraphic("Unknown picture file extension (." + fileExtension(path) + ")");
    return entry->load(readWholeFile(path, entry->checkHead), options);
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
