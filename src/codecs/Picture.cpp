#include "Picture.h"

#include "FileNames.h"
#include "HeifCodec.h"
#include "WebpCodec.h"

#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include "pixel/MemoryBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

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
        Loader load, HeadCheck checkHead, HeadSize headSize, const char* mimeTypes, MemoryCost cost,
        PictureEnd pictureEnd = nullptr)
    {
        list.push_back({ lowered(ext), description, className, load, checkHead, headSize, mimeTypes, cost.onOpen,
            cost.toBitmap, pictureEnd });
    }

    // The loaders that need nothing but the file.
    template <std::unique_ptr<TGraphic> (*load)(FileBytes)>
    std::unique_ptr<TGraphic> bytesOnly(FileBytes bytes, const LoadOptions&)
    {
        return load(std::move(bytes));
    }

    // HEIF, AVIF and WebP colours are converted to sRGB after the decode, as
    // the JPEG and PNG readers convert theirs.
    template <THEIFImage::Kind kind> std::unique_ptr<TGraphic> loadHeif(FileBytes bytes, const LoadOptions& options)
    {
        std::unique_ptr<THEIFImage> image = THEIFImage::decode(bytes, kind);
        if (options.convertToSrgb)
            image->ConvertToSrgb();
        return image;
    }

    std::unique_ptr<TGraphic> loadWebp(FileBytes bytes, const LoadOptions& options)
    {
        std::unique_ptr<TWebPImage> image = TWebPImage::decode(bytes);
        if (options.convertToSrgb)
            image->ConvertToSrgb();
        return image;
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
            "image/vnd.microsoft.icon", { 4, 4 }, iconPictureEnd);
        addFormat(list, "bmp", "Bitmaps", "TBitmap", bytesOnly<loadBitmapFile>, checkBitmapHead, bitmapHeadSize,
            "image/bmp", { 4, 4 }, bitmapPictureEnd);
        addFormat(list, "jpeg", "JPEG Image File", "TJPEGImage", loadJpegFile, checkJpegHead, jpegHeadSize,
            "image/jpeg", { 0, 6 }, jpegPictureEnd);
        addFormat(list, "jpg", "JPEG Image File", "TJPEGImage", loadJpegFile, checkJpegHead, jpegHeadSize, "image/jpeg",
            { 0, 6 }, jpegPictureEnd);
        addFormat(list, "PNG", "Portable Network Graphics", "TPngImage", loadPngFile, checkPngHead, pngHeadSize,
            "image/png", { 8, 4 }, pngPictureEnd);
        addFormat(list, "GIF", "GIF Image", "TGIFImage", loadGif, checkGifHead, gifHeadSize, "image/gif", { 8, 4 },
            gifPictureEnd);
        // HEIF and AVIF decode through libheif's planes and its interleaved
        // copy; WebP decodes straight into the bitmap, then turns it upright.
        addFormat(list, "heic", "HEIF Image", "THEIFImage", loadHeif<THEIFImage::Kind::Heif>, checkHeifHead,
            heifHeadSize, "image/heif;image/heic", { 12, 4 }, heifPictureEnd);
        addFormat(list, "heif", "HEIF Image", "THEIFImage", loadHeif<THEIFImage::Kind::Heif>, checkHeifHead,
            heifHeadSize, "image/heif;image/heic", { 12, 4 }, heifPictureEnd);
        addFormat(list, "avif", "AVIF Image", "TAVIFImage", loadHeif<THEIFImage::Kind::Avif>, checkAvifHead,
            heifHeadSize, "image/avif", { 12, 4 }, heifPictureEnd);
        addFormat(list, "webp", "WebP Image", "TWebPImage", loadWebp, checkWebpHead, webpHeadSize, "image/webp",
            { 8, 4 }, webpPictureEnd);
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

namespace {
    // Files up to this size get room for all their bytes past their head.
    constexpr std::uint64_t kWholeFileRoomBytes = std::uint64_t(32) << 20;

    // The bytes of an open file from its start, read on demand; every growth of
    // the buffer is first held to the memory the machine can give.
    class FilePrefixReader : public FilePrefix {
    public:
        FilePrefixReader(int fd, std::uint64_t fileSize, std::string full)
            : fd_(fd)
            , fileSize_(fileSize)
            , full_(std::move(full))
        {
        }

        std::size_t need(std::uint64_t bytes) override
        {
            const std::uint64_t want = std::min(bytes, fileSize_);
            if (want <= bytes_.size() || ended_)
                return bytes_.size();
            if (want > bytes_.capacity()) {
                // Room grows by half again at least, so a walk asking a little
                // at a time copies the bytes a bounded number of times. Past
                // the head, a file of an ordinary size gets room for all of it
                // at once when the machine has it, so the walk neither copies
                // the bytes again nor touches fresh pages for each larger
                // buffer; an address space too small for that room (it is only
                // address space until read) takes the growing buffer.
                const std::uint64_t room
                    = std::min(fileSize_, std::max(want, std::uint64_t(bytes_.capacity()) * 3 / 2));
                const std::uint64_t whole = std::min(fileSize_, kWholeFileRoomBytes);
                requireMemory(room, "the file " + full_);
                bool grown = false;
                if (!bytes_.empty() && whole > room && memoryAvailable(whole)) {
                    try {
                        bytes_.reserve(std::size_t(whole));
                        grown = true;
                    } catch (const std::bad_alloc&) {
                    }
                }
                if (!grown)
                    bytes_.reserve(std::size_t(room));
            }
            std::size_t done = bytes_.size();
            bytes_.resize(std::size_t(want));
            while (done < bytes_.size()) {
                ssize_t n = ::read(fd_, bytes_.data() + done, bytes_.size() - done);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    throw EFOpenError("Cannot open file \"" + full_ + "\". " + std::strerror(errno));
                }
                if (n == 0) {
                    ended_ = true; // the file shrank while being read: keep what it held
                    break;
                }
                done += std::size_t(n);
            }
            bytes_.resize(done);
            return done;
        }
        const std::uint8_t* data() const override { return bytes_.data(); }
        std::size_t size() const override { return bytes_.size(); }
        std::uint64_t fileSize() const override { return fileSize_; }

        FileBytes take(std::uint64_t end)
        {
            need(end);
            if (bytes_.size() > end)
                bytes_.resize(std::size_t(end));
            if (bytes_.capacity() - bytes_.size() > bytes_.size() / 4 + 4096)
                bytes_.shrink_to_fit();
            return std::move(bytes_);
        }

    private:
        int fd_;
        std::uint64_t fileSize_;
        std::string full_;
        FileBytes bytes_;
        bool ended_ = false;
    };
}

FileBytes readWholeFile(const std::string& path, HeadCheck checkHead, PictureEnd pictureEnd)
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

    // The head first: a file that is no picture of its format fails on it, however
    // large (or sparse) the rest.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    FilePrefixReader prefix(file.get(), size, full);
    if (checkHead) {
        const std::size_t headDone = prefix.need(std::min<std::uint64_t>(size, kFileHeadBytes));
        checkHead(prefix.data(), headDone, headDone < std::min<std::uint64_t>(size, kFileHeadBytes) ? headDone : size);
    }

    // Then the picture's own bytes: what follows its end is never read. A file
    // that grows while being read is taken at the size it had when opened.
    return prefix.take(pictureEnd ? pictureEnd(prefix) : size);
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
    return entry->load(readWholeFile(path, entry->checkHead, entry->pictureEnd), options);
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
