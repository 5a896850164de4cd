/*
 * Reads the EXIF block and ICC profile of a JPEG, PNG, WebP or HEIF/AVIF file, and prepares them
 * to be written into a JPEG or PNG. readImageMetadata wraps a path or a byte span in a Source, and
 * readMetadata picks a format reader from the first eight bytes. Each reader walks only the
 * headers and takes just the segments or chunks it wants. keepProfile judges every profile found,
 * and withReadableExif drops EXIF whose IFD0 does not parse; anything dropped becomes a note in
 * leftOut. For output, exifForOutput rewrites the TIFF block for the new picture, and
 * jpegMetadataSegments or pngMetadataChunks package that block and the profile.
 */
#include "Metadata.h"

#include "ByteView.h"
#include "ColorProfile.h"
#include "HeifCodec.h"

#include "pixel/MemoryBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill {

namespace {
    // The six-byte heading of an EXIF APP1 segment; the TIFF block follows it.
    constexpr std::uint8_t kExifSignature[6] = { 'E', 'x', 'i', 'f', 0, 0 };
    // The heading of an ICC APP2 segment. It is followed by a one-based sequence number and a
    // chunk count, one byte each, and then the profile's bytes.
    constexpr std::uint8_t kIccSignature[12] = { 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0 };
    constexpr std::uint8_t kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    // A marker segment's data after its length field: 65535 minus the two length bytes.
    constexpr std::size_t kMaxSegmentData = 65533;
    // What one APP2 segment carries of a profile after its 14-byte heading.
    constexpr std::size_t kIccChunkBytes = kMaxSegmentData - sizeof kIccSignature - 2;
    // Marker codes: the byte after 0xFF that opens an APP1 or APP2 segment.
    constexpr int kApp1 = 0xE1;
    constexpr int kApp2 = 0xE2;
    // Written with its terminating NUL as the iCCP keyword (strlen + 1 below).
    constexpr const char* kPngProfileName = "ICC profile";
    // Headers of real files hold a few dozen segments or chunks; a file of
    // millions of empty ones is not read to its end.
    constexpr int kMaxSegments = 65536;

    // False when data is shorter than the prefix, because has() is checked before memcmp reads
    // anything.
    bool startsWith(ByteView data, const std::uint8_t* prefix, std::size_t size)
    {
        return data.has(0, size) && std::memcmp(data.data(), prefix, size) == 0;
    }

    // Random access to a file's bytes, a whole file in memory or one on disk;
    // a read outside the file fails rather than giving short data.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::uint64_t size() const = 0;
        // Must fail, not read short, when [offset, offset + bytes) runs past size().
        virtual bool read(std::uint64_t offset, std::size_t bytes, std::uint8_t* out) = 0;

        // Checks offset against size() first so that size() - offset cannot wrap: with size 100
        // and offset 90, a request for 20 bytes fails (20 > 10). A zero-byte request gives an
        // empty vector without calling read.
        std::optional<std::vector<std::uint8_t>> take(std::uint64_t offset, std::size_t bytes)
        {
            if (offset > size() || bytes > size() - offset)
                return std::nullopt;
            std::vector<std::uint8_t> data(bytes);
            if (bytes && !read(offset, bytes, data.data()))
                return std::nullopt;
            return data;
        }
    };

    // Holds a view only; the viewed bytes must outlive the source.
    class MemorySource : public Source {
    public:
        explicit MemorySource(std::span<const std::uint8_t> bytes)
            : bytes_(bytes)
        {
        }
        std::uint64_t size() const override { return bytes_.size(); }
        bool read(std::uint64_t offset, std::size_t bytes, std::uint8_t* out) override
        {
            // Same order of checks as take(): offset first, so the subtraction never wraps.
            if (offset > bytes_.size() || bytes > bytes_.size() - offset)
                return false;
            std::memcpy(out, bytes_.data() + offset, bytes);
            return true;
        }

    private:
        std::span<const std::uint8_t> bytes_;
    };

    // Only the headers are read: a photo's metadata lies in its first segments,
    // and the picture data in between is skipped, not loaded. The file is
    // opened without blocking and read only when it is a regular file, so a
    // FIFO or a device never stalls or streams.
    class FileSource : public Source {
    public:
        // When open fails, or the path is not a regular file, size_ stays 0. Every read of a byte
        // then fails, and the readers find no metadata.
        explicit FileSource(const std::string& path)
            : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
        {
            struct stat info { };
            if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
                size_ = std::uint64_t(info.st_size);
        }
        // A descriptor of -1 from a failed open is not closed.
        ~FileSource() override
        {
            if (fd_ >= 0)
                ::close(fd_);
        }
        // A copy would close the same descriptor twice.
        FileSource(const FileSource&) = delete;
        FileSource& operator=(const FileSource&) = delete;
        std::uint64_t size() const override { return size_; }
        bool read(std::uint64_t offset, std::size_t bytes, std::uint8_t* out) override
        {
            if (offset > size_ || bytes > size_ - offset)
                return false;
            std::size_t done = 0;
            while (done < bytes) {
                // pread can return fewer bytes than asked, so the loop reads again from offset +
                // done until all have come.
                const ssize_t n = ::pread(fd_, out + done, bytes - done, off_t(offset + done));
                if (n < 0 && errno == EINTR)
                    continue;
                // An error, or an end of file before the size fstat gave (for instance because the
                // file shrank), fails the read.
                if (n <= 0)
                    return false;
                done += std::size_t(n);
            }
            return true;
        }

    private:
        int fd_;
        std::uint64_t size_ = 0;
    };

    // "16.7 MB", "70.0 KB", "900 bytes": what a note says of a size.
    std::string sizeText(std::uint64_t bytes)
    {
        // 32 bytes is enough for the longest text: a %.1f of a 64-bit size plus " MB".
        char text[32];
        // Decimal units: 16,700,000 bytes gives "16.7 MB", 70,000 gives "70.0 KB", 999 gives "999
        // bytes". The unsigned cast in the last case only ever sees values below 1000.
        if (bytes >= 1000000)
            std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
        else if (bytes >= 1000)
            std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1e3);
        else
            std::snprintf(text, sizeof text, "%u bytes", unsigned(bytes));
        return text;
    }

    // One item of a leftOut note; metadataLeftOutNote joins the items into a sentence.
    std::string profileLeftOut(std::uint64_t bytes) { return "the colour profile (" + sizeText(bytes) + ")"; }

    // An ICC profile as found, kept when readers can take it: a profile padded
    // past its declared size loses the padding; one that iccProfileFault finds
    // fault with (over 4 MB, an inconsistent header or tag table, one lcms2
    // cannot open), or of another colour space than RGB (a CMYK or grey profile
    // would misdescribe the RGB pixels written), is left out with a note.
    void keepProfile(ImageMetadata& metadata, std::vector<std::uint8_t> profile, std::uint64_t foundBytes)
    {
        const ByteView v(profile.data(), profile.size());
        // The first four bytes, big-endian, are the size the profile's header declares.
        const std::uint32_t declared = v.be32(0);
        // Only trims. For example, 4000 bytes found with 3900 declared are cut to 3900. A declared
        // size below 132 (the 128-byte header plus the tag count), or one larger than what was
        // found, leaves the bytes as they are.
        if (declared >= 132 && declared < profile.size())
            profile.resize(declared);
        // An empty profile, such as inflateProfile gives on failure, is also noted. The note gives
        // foundBytes, not the trimmed size.
        if (profile.empty() || iccProfileFault(profile) || iccColorSpace(profile) != "RGB ") {
            metadata.leftOut.push_back(profileLeftOut(foundBytes));
            return;
        }
        metadata.icc = std::move(profile);
    }

    // JPEG: the marker segments up to the first scan.
    ImageMetadata readJpeg(Source& file)
    {
        // Only the first APP1 that carries Exif is taken; later ones are skipped.
        ImageMetadata metadata;
        bool exifSeen = false;
        // Keyed by sequence number. Because the map is ordered, the chunks are joined below in
        // sequence order whatever their order in the file.
        std::map<int, std::vector<std::uint8_t>> iccChunks;
        // -1 until the first ICC chunk; from then on, the count every later chunk must repeat.
        int iccCount = -1;
        // Payload bytes of all ICC chunks seen, including those too large to keep; the note
        // reports this size.
        std::uint64_t iccBytes = 0;
        // Once set, later APP2 segments are ignored and no profile is kept.
        bool iccBroken = false;
        // Skips the two bytes of the SOI marker that readMetadata has already matched.
        std::uint64_t at = 2;
        for (int segments = 0; segments < kMaxSegments; ++segments) {
            std::uint8_t byte = 0;
            // Any byte other than 0xFF where a marker should start ends the walk.
            if (!file.read(at, 1, &byte) || byte != 0xFF)
                break;
            // Fill bytes may stand before a marker.
            while (byte == 0xFF)
                if (!file.read(++at, 1, &byte))
                    return metadata;
            // The marker code is the first byte after the run of 0xFF bytes.
            const int marker = byte;
            ++at;
            // TEM and RST0 to RST7 stand alone, with no length field, so there is nothing to skip.
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
                continue;
            // SOI, EOI, SOS or a stuffed zero ends the walk. After SOS comes entropy-coded data,
            // and the metadata lies before the first scan.
            if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00)
                break;
            std::uint8_t lengthBytes[2];
            if (!file.read(at, 2, lengthBytes))
                break;
            // The big-endian length counts its own two bytes, so a value below 2 cannot be a valid
            // segment.
            const std::size_t length = std::size_t(lengthBytes[0]) << 8 | lengthBytes[1];
            if (length < 2)
                break;
            const std::size_t dataBytes = length - 2;
            // An APP1 that turns out not to start with the Exif heading leaves exifSeen false, so
            // a later APP1 can still be taken.
            if (marker == kApp1 && !exifSeen && dataBytes >= sizeof kExifSignature) {
                // The data starts after the two length bytes. A segment that runs past the end of
                // the file ends the walk.
                std::optional<std::vector<std::uint8_t>> data = file.take(at + 2, dataBytes);
                if (!data)
                    break;
                if (startsWith(ByteView(data->data(), data->size()), kExifSignature, sizeof kExifSignature)) {
                    exifSeen = true;
                    metadata.exif.assign(data->begin() + sizeof kExifSignature, data->end());
                }
            } else if (marker == kApp2 && !iccBroken && dataBytes >= sizeof kIccSignature + 2) {
                std::optional<std::vector<std::uint8_t>> data = file.take(at + 2, dataBytes);
                if (!data)
                    break;
                if (startsWith(ByteView(data->data(), data->size()), kIccSignature, sizeof kIccSignature)) {
                    const int sequence = (*data)[sizeof kIccSignature];
                    const int count = (*data)[sizeof kIccSignature + 1];
                    if (iccCount < 0)
                        iccCount = count;
                    // Counted before the checks so that a note reports everything found.
                    iccBytes += dataBytes - sizeof kIccSignature - 2;
                    // A count that disagrees with the first chunk's, a sequence outside 1 to
                    // count, or a repeated sequence breaks the profile for good.
                    if (count != iccCount || sequence < 1 || sequence > count || iccChunks.count(sequence))
                        iccBroken = true;
                    else if (iccBytes > kMaxIccProfileBytes)
                        iccChunks[sequence].clear(); // counted, not kept: it is too large to keep
                    else
                        iccChunks[sequence].assign(data->begin() + sizeof kIccSignature + 2, data->end());
                }
            }
            // at still points at the length field, and length includes those two bytes, so this
            // lands on the next marker.
            at += length;
        }
        // Sequences are distinct and lie in 1 to count, so a map holding count entries means every
        // chunk is present. For example, count 3 needs exactly the sequences 1, 2 and 3. A profile
        // over the size limit keeps its sequences as empty chunks and fails only the size test
        // here.
        if (!iccBroken && iccCount > 0 && int(iccChunks.size()) == iccCount && iccBytes <= kMaxIccProfileBytes) {
            std::vector<std::uint8_t> profile;
            for (auto& [sequence, chunk] : iccChunks)
                profile.insert(profile.end(), chunk.begin(), chunk.end());
            keepProfile(metadata, std::move(profile), iccBytes);
        } else if (iccCount >= 0) {
            metadata.leftOut.push_back(profileLeftOut(iccBytes));
        }
        return metadata;
    }

    // An iCCP chunk's profile: name, NUL, compression method 0, zlib stream.
    // Inflated up to one byte past kMaxIccProfileBytes: a larger profile is
    // never unpacked whole (its size is then the one its header declares).
    struct InflatedProfile {
        // Holds the inflated profile, or nothing when the chunk is damaged or the profile is too
        // large.
        std::vector<std::uint8_t> profile; // empty when damaged or too large
        // The profile's size, used in the note when the profile is left out.
        std::uint64_t bytes = 0; // its size, for a note
    };

    InflatedProfile inflateProfile(ByteView chunk)
    {
        // The keyword must be 1 to 79 bytes and end with a NUL, followed by compression method 0.
        // Failing that, the chunk's own size goes into the note.
        std::size_t nameEnd = 0;
        while (nameEnd < chunk.size() && nameEnd < 80 && chunk.u8(nameEnd) != 0)
            ++nameEnd;
        if (nameEnd == 0 || nameEnd >= 80 || !chunk.has(nameEnd, 2) || chunk.u8(nameEnd + 1) != 0)
            return { {}, chunk.size() };
        // The zlib stream starts after the keyword's NUL and the method byte.
        const ByteView stream = chunk.from(nameEnd + 2);
        z_stream z {};
        if (inflateInit(&z) != Z_OK)
            return { {}, chunk.size() };
        // The first guess is four times the compressed size plus 4096, capped at the limit plus
        // one byte. A 10,000-byte stream starts with 44,096 bytes.
        std::vector<std::uint8_t> profile(std::min<std::size_t>(kMaxIccProfileBytes + 1, stream.size() * 4 + 4096));
        z.next_in = const_cast<Bytef*>(stream.data());
        z.avail_in = uInt(stream.size());
        int rc = Z_OK;
        std::size_t used = 0;
        // inflate returns Z_OK while it can go on. A full buffer is doubled up to limit + 1. A
        // buffer filled at that size stops the loop, because one byte past the limit already
        // proves the profile too large.
        while (rc == Z_OK) {
            if (used == profile.size()) {
                if (profile.size() > kMaxIccProfileBytes)
                    break;
                profile.resize(std::min(profile.size() * 2, kMaxIccProfileBytes + 1));
            }
            z.next_out = profile.data() + used;
            z.avail_out = uInt(profile.size() - used);
            rc = inflate(&z, Z_NO_FLUSH);
            // avail_out counts what is left of the buffer, so this is the total inflated so far.
            used = profile.size() - z.avail_out;
        }
        // Frees zlib's state on every path after a successful init.
        inflateEnd(&z);
        // For the note, the larger of what was inflated and the size the header declares is used.
        // A profile declaring 6,000,000 bytes is reported as 6.0 MB, not as the point where
        // inflating stopped.
        if (used > kMaxIccProfileBytes)
            return { {}, std::max<std::uint64_t>(used, ByteView(profile.data(), used).be32(0)) };
        // A stream that is cut short or damaged leaves the profile out, and the note gives the
        // bytes recovered.
        if (rc != Z_STREAM_END)
            return { {}, used };
        profile.resize(used);
        return { profile, used };
    }

    // PNG: every chunk header up to IEND; eXIf and iCCP read when their CRC holds.
    ImageMetadata readPng(Source& file)
    {
        ImageMetadata metadata;
        bool exifSeen = false;
        bool iccSeen = false;
        // Chunks start right after the eight-byte signature.
        std::uint64_t at = sizeof kPngSignature;
        std::uint8_t header[8];
        // Each chunk opens with a four-byte big-endian length and a four-byte type.
        for (int chunks = 0; chunks < kMaxSegments && file.read(at, 8, header); ++chunks) {
            const ByteView h(header, 8);
            const std::uint32_t length = h.be32(0);
            // PNG limits a chunk's length to 2^31 - 1, so a larger value ends the walk.
            if (length > 0x7FFFFFFFu)
                break;
            const bool exif = std::memcmp(header + 4, "eXIf", 4) == 0;
            const bool icc = std::memcmp(header + 4, "iCCP", 4) == 0;
            if (std::memcmp(header + 4, "IEND", 4) == 0)
                break;
            // An iCCP too large to read is noted once, by its compressed length, and blocks any
            // later iCCP.
            if (icc && !iccSeen && length > kMaxMetadataBytes) {
                iccSeen = true;
                metadata.leftOut.push_back(profileLeftOut(length));
            }
            // Only the first eXIf and the first iCCP whose CRC holds are used. A chunk that fails
            // its CRC sets neither flag, so a later chunk of the same type is still tried.
            if (((exif && !exifSeen) || (icc && !iccSeen)) && length <= kMaxMetadataBytes) {
                // Takes the type, the data and the CRC: 4 + length + 4 bytes, starting at the
                // type.
                std::optional<std::vector<std::uint8_t>> chunk = file.take(at + 4, 4 + std::size_t(length) + 4);
                if (!chunk)
                    break;
                const ByteView c(chunk->data(), chunk->size());
                // PNG's CRC covers the type and the data, not the length.
                const uLong crc = crc32(0, chunk->data(), uInt(4 + length));
                if (crc == c.be32(4 + length)) {
                    const ByteView data = c.from(4, length);
                    if (exif) {
                        exifSeen = true;
                        metadata.exif.assign(data.data(), data.data() + data.size());
                    } else {
                        iccSeen = true;
                        InflatedProfile found = inflateProfile(data);
                        keepProfile(metadata, std::move(found.profile), found.bytes);
                    }
                }
            }
            // Twelve bytes of framing: the length, the type and the CRC.
            at += 12 + std::uint64_t(length);
        }
        return metadata;
    }

    // WebP: the EXIF and ICCP chunks of the RIFF chunk. Some writers start the
    // EXIF chunk with "Exif\0\0" as in JPEG; the block is what follows it.
    ImageMetadata readWebp(Source& file)
    {
        ImageMetadata metadata;
        std::uint8_t header[8] = {};
        // Bytes 4 to 7 hold the RIFF size, which does not count the eight bytes of "RIFF" and the
        // size itself; hence the + 8 below.
        if (!file.read(4, 4, header))
            return metadata;
        // The walk stays inside both the file and the declared RIFF body.
        const std::uint64_t end = std::min<std::uint64_t>(file.size(), std::uint64_t(ByteView(header, 4).u32(0)) + 8);
        // Chunks start after the twelve bytes of RIFF heading and form type.
        for (std::uint64_t at = 12; at + 8 <= end;) {
            if (!file.read(at, 8, header))
                break;
            const std::uint64_t length = ByteView(header, 8).u32(4);
            // A chunk that claims more bytes than are left ends the walk.
            if (length > end - at - 8)
                break;
            // The first chunk of each kind fills its field; a non-empty field keeps later ones
            // out.
            const bool exif = std::memcmp(header, "EXIF", 4) == 0 && metadata.exif.empty();
            const bool icc = std::memcmp(header, "ICCP", 4) == 0 && metadata.icc.empty();
            // Noted without being read.
            if (icc && length > kMaxIccProfileBytes) {
                metadata.leftOut.push_back(profileLeftOut(length));
            } else if ((exif || icc) && length <= kMaxMetadataBytes) {
                if (auto data = file.take(at + 8, std::size_t(length))) {
                    if (icc)
                        keepProfile(metadata, std::move(*data), length);
                    else if (data->size() >= 6 && std::memcmp(data->data(), "Exif\0\0", 6) == 0)
                        metadata.exif.assign(data->begin() + 6, data->end());
                    else
                        metadata.exif = std::move(*data);
                }
            }
            // RIFF chunks are padded to an even size. A 5-byte chunk advances 8 + 5 + 1 = 14
            // bytes.
            at += 8 + length + (length & 1);
        }
        return metadata;
    }

    // HEIF and AVIF: libheif finds the primary image's Exif item and colr
    // profile, wherever the file keeps them; the file is read whole for it.
    ImageMetadata readHeif(Source& file)
    {
        ImageMetadata metadata;
        // libheif needs the whole file, so nothing is read unless the memory budget allows its
        // size.
        if (!memoryAvailable(file.size()))
            return metadata;
        auto bytes = file.take(0, std::size_t(file.size()));
        if (!bytes)
            return metadata;
        readHeifMetadata(bytes->data(), bytes->size(), metadata.exif, metadata.icc);
        if (!metadata.icc.empty()) {
            std::vector<std::uint8_t> profile;
            // The profile libheif found is moved out and judged by keepProfile like the other
            // formats' profiles.
            profile.swap(metadata.icc);
            const std::uint64_t profileBytes = profile.size();
            keepProfile(metadata, std::move(profile), profileBytes);
        }
        return metadata;
    }

    ImageMetadata readMetadata(Source& file)
    {
        std::uint8_t start[8] = {};
        // A file shorter than eight bytes is read whole, and the rest of start stays zero. A
        // failed read gives empty metadata.
        if (!file.read(0, std::min<std::uint64_t>(8, file.size()), start))
            return {};
        ImageMetadata metadata;
        // JPEG by its SOI marker, PNG by its signature, RIFF for WebP, and "ftyp" at offset 4 for
        // the ISO box formats. Anything else gives empty metadata.
        if (start[0] == 0xFF && start[1] == 0xD8)
            metadata = readJpeg(file);
        else if (file.size() >= 8 && std::memcmp(start, kPngSignature, 8) == 0)
            metadata = readPng(file);
        else if (file.size() >= 12 && std::memcmp(start, "RIFF", 4) == 0)
            metadata = readWebp(file);
        else if (file.size() >= 8 && std::memcmp(start + 4, "ftyp", 4) == 0)
            metadata = readHeif(file);
        // EXIF over the limit is dropped here without a note.
        if (metadata.exif.size() > kMaxMetadataBytes)
            metadata.exif.clear();
        return metadata;
    }

    // ---------------------------------------------------------------------
    // The EXIF block: a TIFF structure of image file directories (IFDs).

    namespace tag {
        // TIFF and EXIF tag numbers of the entries that the rewrite reads, drops or writes.
        constexpr std::uint16_t ImageWidth = 0x0100;
        constexpr std::uint16_t ImageLength = 0x0101;
        constexpr std::uint16_t StripOffsets = 0x0111;
        constexpr std::uint16_t Orientation = 0x0112;
        constexpr std::uint16_t StripByteCounts = 0x0117;
        constexpr std::uint16_t TileOffsets = 0x0144;
        constexpr std::uint16_t TileByteCounts = 0x0145;
        constexpr std::uint16_t SubIfds = 0x014A;
        constexpr std::uint16_t ThumbnailOffset = 0x0201; // JPEGInterchangeFormat
        constexpr std::uint16_t ThumbnailLength = 0x0202; // JPEGInterchangeFormatLength
        constexpr std::uint16_t ExifIfd = 0x8769;
        constexpr std::uint16_t GpsIfd = 0x8825;
        constexpr std::uint16_t ExifVersion = 0x9000;
        constexpr std::uint16_t PixelXDimension = 0xA002;
        constexpr std::uint16_t PixelYDimension = 0xA003;
        constexpr std::uint16_t InteropIfd = 0xA005;
    }
    // TIFF field type codes; typeBytes gives each type's size.
    constexpr std::uint16_t kShort = 3;
    constexpr std::uint16_t kLong = 4;
    constexpr std::uint16_t kUndefined = 7;
    constexpr std::uint16_t kIfd = 13;

    // An unknown type gives 0, and directory() then drops the entry, since its value's size is
    // unknown.
    std::uint64_t typeBytes(std::uint16_t type)
    {
        switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1; // BYTE, ASCII, SBYTE, UNDEFINED
        case 3:
        case 8:
            return 2; // SHORT, SSHORT
        case 4:
        case 9:
        case 11:
        case 13:
            return 4; // LONG, SLONG, FLOAT, IFD
        case 5:
        case 10:
        case 12:
            return 8; // RATIONAL, SRATIONAL, DOUBLE
        default:
            return 0;
        }
    }

    // Half-open byte offsets [begin, end) into the EXIF block.
    struct Range {
        std::uint64_t begin = 0, end = 0;
    };

    struct Entry {
        std::uint16_t tag = 0;
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::uint8_t field[4] {}; // the value or its offset, in the block's byte order
        std::optional<Range> value; // where a value longer than four bytes lies
    };

    struct Directory {
        Range self; // the count, the entries and the link to the next IFD
        std::vector<Entry> entries;
        // The next IFD's offset; 0 ends the chain.
        std::uint32_t next = 0;
    };

    // Reads and writes a TIFF block in its own byte order, which the first two bytes choose.
    class Tiff {
    public:
        explicit Tiff(std::span<const std::uint8_t> block)
            : view_(block.data(), block.size())
        {
            // little_ must be set before u16(2) reads the magic number 42 in that order.
            little_ = view_.u8(0) == 'I' && view_.u8(1) == 'I';
            valid_ = (little_ || (view_.u8(0) == 'M' && view_.u8(1) == 'M')) && u16(2) == 42;
        }
        bool valid() const { return valid_; }
        std::size_t size() const { return view_.size(); }
        // Reads outside the block give 0. Zero is not a usable directory offset (directory()
        // rejects offsets below 8), so a missing link ends a walk.
        std::uint16_t u16(std::size_t at) const { return view_.has(at, 2) ? get16(view_.data() + at) : 0; }
        std::uint32_t u32(std::size_t at) const { return view_.has(at, 4) ? get32(view_.data() + at) : 0; }

        std::uint16_t get16(const std::uint8_t* p) const
        {
            return little_ ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
        }
        std::uint32_t get32(const std::uint8_t* p) const
        {
            return little_ ? std::uint32_t(get16(p)) | std::uint32_t(get16(p + 2)) << 16
                           : std::uint32_t(get16(p)) << 16 | get16(p + 2);
        }
        // Writes in the block's byte order, so edited entries match the entries copied from the
        // source.
        void put16(std::uint8_t* p, std::uint16_t v) const
        {
            p[little_ ? 0 : 1] = std::uint8_t(v);
            p[little_ ? 1 : 0] = std::uint8_t(v >> 8);
        }
        void put32(std::uint8_t* p, std::uint32_t v) const
        {
            for (int i = 0; i < 4; ++i)
                p[little_ ? i : 3 - i] = std::uint8_t(v >> (8 * i));
        }

        // The directory at offset, with the entries whose value lies wholly
        // inside the block (the others are dropped); nothing when the
        // directory itself does not fit.
        std::optional<Directory> directory(std::uint32_t offset) const
        {
            // Offsets below 8 would fall in the header; this also rejects 0.
            if (offset < 8 || !view_.has(offset, 2))
                return std::nullopt;
            const std::size_t count = u16(offset);
            // Ten entries, for example, take 2 + 120 + 4 = 126 bytes.
            const std::size_t bytes = 2 + 12 * count + 4;
            if (!view_.has(offset, bytes))
                return std::nullopt;
            Directory d;
            d.self = { offset, offset + bytes };
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = offset + 2 + 12 * i;
                Entry e;
                e.tag = u16(at);
                e.type = u16(at + 2);
                e.count = u32(at + 4);
                std::memcpy(e.field, view_.data() + at + 8, 4);
                // Computed in 64 bits: up to 2^32 - 1 values of 8 bytes each cannot overflow.
                const std::uint64_t valueBytes = typeBytes(e.type) * e.count;
                if (typeBytes(e.type) == 0)
                    continue;
                // Values of up to four bytes sit in the field itself. Longer ones are at the
                // offset the field holds, and an offset that points outside the block drops the
                // entry.
                if (valueBytes > 4) {
                    const std::uint32_t valueAt = u32(at + 8);
                    if (!view_.has(valueAt, valueBytes))
                        continue;
                    e.value = Range { valueAt, valueAt + valueBytes };
                }
                d.entries.push_back(e);
            }
            // The link to the next IFD follows the last entry.
            d.next = u32(offset + 2 + 12 * count);
            return d;
        }

        // Value number `index` of a SHORT, LONG or IFD entry.
        std::optional<std::uint32_t> number(const Entry& e, std::uint32_t index = 0) const
        {
            // Other types have no number to read; neither does an index past count.
            const std::size_t width = e.type == kShort ? 2 : (e.type == kLong || e.type == kIfd) ? 4 : 0;
            if (width == 0 || index >= e.count)
                return std::nullopt;
            const std::uint8_t* p = e.value ? view_.data() + e.value->begin + width * index : e.field + width * index;
            return width == 2 ? get16(p) : get32(p);
        }

    private:
        ByteView view_;
        bool little_ = true;
        bool valid_ = false;
    };

    // The first entry with the tag, or null.
    const Entry* find(const Directory& d, std::uint16_t tagNumber)
    {
        for (const Entry& e : d.entries)
            if (e.tag == tagNumber)
                return &e;
        return nullptr;
    }

    void drop(Directory& d, std::uint16_t tagNumber)
    {
        // Removes every entry with the tag, duplicates included.
        std::erase_if(d.entries, [&](const Entry& e) { return e.tag == tagNumber; });
    }

    // A directory a pointer entry leads to, when it parses and is not one
    // already in use.
    std::optional<Directory> subDirectory(
        const Tiff& tiff, const Directory& parent, std::uint16_t pointer, std::initializer_list<std::uint32_t> taken)
    {
        const Entry* e = find(parent, pointer);
        // A pointer entry holds exactly one offset.
        if (!e || e->count != 1)
            return std::nullopt;
        std::optional<std::uint32_t> offset = tiff.number(*e);
        // An offset already taken would make two directories one, or make a loop. A 0 in taken,
        // standing for an absent directory, matches nothing that directory() accepts.
        if (!offset || std::find(taken.begin(), taken.end(), *offset) != taken.end())
            return std::nullopt;
        return tiff.directory(*offset);
    }

    // The value is stored inline in the field, in block order. A SHORT fills the first two bytes,
    // and the other two stay zero.
    Entry numberEntry(const Tiff& tiff, std::uint16_t tagNumber, std::uint16_t type, std::uint32_t value)
    {
        Entry e;
        e.tag = tagNumber;
        e.type = type;
        e.count = 1;
        if (type == kShort)
            tiff.put16(e.field, std::uint16_t(value));
        else
            tiff.put32(e.field, value);
        return e;
    }

    // Replaces any entry with the same tag.
    void setEntry(Directory& d, Entry e)
    {
        drop(d, e.tag);
        d.entries.push_back(e);
    }

    // Appends a directory's bytes at the (even) end of out; returns its offset.
    std::uint32_t appendDirectory(const Tiff& tiff, std::vector<std::uint8_t>& out, Directory d)
    {
        // TIFF wants entries in ascending tag order. The sort is stable, so when the source
        // repeats a tag, unique keeps the entry that came first.
        std::stable_sort(
            d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        d.entries.erase(std::unique(d.entries.begin(), d.entries.end(),
                            [](const Entry& a, const Entry& b) { return a.tag == b.tag; }),
            d.entries.end());
        // TIFF offsets are to even bytes, so the directory starts on a word boundary.
        if (out.size() % 2)
            out.push_back(0);
        const std::size_t at = out.size();
        out.resize(at + 2 + 12 * d.entries.size() + 4);
        tiff.put16(out.data() + at, std::uint16_t(d.entries.size()));
        for (std::size_t i = 0; i < d.entries.size(); ++i) {
            std::uint8_t* p = out.data() + at + 2 + 12 * i;
            const Entry& e = d.entries[i];
            tiff.put16(p, e.tag);
            tiff.put16(p + 2, e.type);
            tiff.put32(p + 4, e.count);
            // Offset fields are copied unchanged. This is why exifForOutput leaves every live
            // value at its old offset instead of compacting the block.
            std::memcpy(p + 8, e.field, 4);
        }
        // The chain ends here; an IFD1 that was in the source is not linked from the rewritten
        // directory.
        tiff.put32(out.data() + out.size() - 4, 0);
        return std::uint32_t(at);
    }

    // The bytes of thumbnail pictures a directory points at: a JPEG thumbnail,
    // or strips or tiles of an uncompressed one.
    void thumbnailData(const Tiff& tiff, const Directory& d, std::vector<Range>& ranges)
    {
        // Pairs each offset with its byte count, for at most 65536 pairs. A start outside the
        // block is skipped, and an end past it is cut at the block's end.
        auto pairs = [&](std::uint16_t offsets, std::uint16_t counts) {
            const Entry* o = find(d, offsets);
            const Entry* c = find(d, counts);
            if (!o || !c)
                return;
            for (std::uint32_t i = 0; i < o->count && i < c->count && i < 65536; ++i) {
                std::optional<std::uint32_t> at = tiff.number(*o, i);
                std::optional<std::uint32_t> bytes = tiff.number(*c, i);
                if (at && bytes && *at < tiff.size())
                    ranges.push_back({ *at, std::min<std::uint64_t>(std::uint64_t(*at) + *bytes, tiff.size()) });
            }
        };
        pairs(tag::ThumbnailOffset, tag::ThumbnailLength);
        pairs(tag::StripOffsets, tag::StripByteCounts);
        pairs(tag::TileOffsets, tag::TileByteCounts);
    }

    // A directory's own bytes and its out-of-line values.
    void addRanges(const Directory& d, std::vector<Range>& ranges)
    {
        ranges.push_back(d.self);
        for (const Entry& e : d.entries)
            if (e.value)
                ranges.push_back(*e.value);
    }
}

namespace {
    // EXIF is kept only when its IFD0 parses.
    ImageMetadata withReadableExif(ImageMetadata metadata)
    {
        // The note names the block's size, and the block is cleared so that no writer sees it.
        if (metadata.exif.empty())
            return metadata;
        const Tiff tiff(metadata.exif);
        if (!tiff.valid() || !tiff.directory(tiff.u32(4))) {
            metadata.leftOut.push_back("the EXIF block (" + sizeText(metadata.exif.size()) + ")");
            metadata.exif.clear();
        }
        return metadata;
    }
}

// Reads only the headers of the file at path; see FileSource.
ImageMetadata readImageMetadata(const std::string& path)
{
    FileSource file(path);
    return withReadableExif(readMetadata(file));
}

// The span only needs to stay valid during the call.
ImageMetadata readImageMetadata(std::span<const std::uint8_t> file)
{
    MemorySource source(file);
    return withReadableExif(readMetadata(source));
}

std::string metadataLeftOutNote(const ImageMetadata& metadata, bool jpegOutput, int width, int height)
{
    // For JPEG output, the EXIF block is noted when the rewritten block plus its heading exceeds
    // one segment, the same test under which jpegMetadataSegments leaves it out. A rewrite that
    // fails gives size 0 and no note.
    std::vector<std::string> items = metadata.leftOut;
    if (jpegOutput && !metadata.exif.empty()) {
        const std::size_t block = exifForOutput(metadata.exif, width, height).size();
        if (sizeof kExifSignature + block > kMaxSegmentData)
            items.push_back("the EXIF block (" + sizeText(block) + ")");
    }
    if (items.empty())
        return {};
    std::string note;
    // Items are joined as "a, b and c". Two items give, for example, "the colour profile (5.0 MB)
    // and the EXIF block (70.0 KB) are not kept".
    for (std::size_t i = 0; i < items.size(); ++i)
        note += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return note + (items.size() == 1 ? " is not kept" : " are not kept");
}

// The block is rebuilt for a picture of width x height. Unchanged values stay at their offsets,
// the rewritten directories are appended, and an empty result means the block cannot be used.
std::vector<std::uint8_t> exifForOutput(std::span<const std::uint8_t> block, int width, int height)
{
    const Tiff tiff(block);
    if (!tiff.valid() || block.size() > kMaxMetadataBytes)
        return {};
    std::optional<Directory> ifd0 = tiff.directory(tiff.u32(4));
    if (!ifd0)
        return {};
    const std::uint32_t ifd0At = std::uint32_t(ifd0->self.begin);
    // The Exif IFD may not be IFD0, the GPS IFD may be neither of those, and interoperability may
    // be none of the three.
    std::optional<Directory> exif = subDirectory(tiff, *ifd0, tag::ExifIfd, { ifd0At });
    const std::uint32_t exifAt = exif ? std::uint32_t(exif->self.begin) : 0;
    std::optional<Directory> gps = subDirectory(tiff, *ifd0, tag::GpsIfd, { ifd0At, exifAt });
    std::optional<Directory> interop;
    if (exif)
        interop
            = subDirectory(tiff, *exif, tag::InteropIfd, { ifd0At, exifAt, gps ? std::uint32_t(gps->self.begin) : 0 });
    std::optional<Directory> ifd1;
    // IFD1, where present, is the thumbnail's directory, reached by IFD0's next link.
    if (ifd0->next)
        ifd1 = tiff.directory(ifd0->next);

    // What goes away: the thumbnail and its directory, picture data that IFD0
    // points at (it is not this picture's), and the two directories written anew.
    std::vector<Range> dead { ifd0->self };
    // The old Exif IFD is rewritten, so its old bytes go.
    if (exif)
        dead.push_back(exif->self);
    if (ifd1) {
        addRanges(*ifd1, dead);
        thumbnailData(tiff, *ifd1, dead);
    }
    // Strips, tiles or a JPEG thumbnail that IFD0 points at.
    thumbnailData(tiff, *ifd0, dead);
    // SubIFDs go too: directories this rewrite does not follow would be cut off.
    for (std::uint16_t t : { tag::StripOffsets, tag::StripByteCounts, tag::TileOffsets, tag::TileByteCounts,
             tag::ThumbnailOffset, tag::ThumbnailLength, tag::ExifIfd, tag::SubIfds })
        drop(*ifd0, t);
    // A directory holds at most 65535 entries, and a photo's some dozens.
    if (ifd0->entries.size() > 60000 || (exif && exif->entries.size() > 60000))
        return {};
    // A GPS or interoperability pointer whose directory did not parse is dropped, so nothing
    // points at bytes that are not a directory.
    if (!gps)
        drop(*ifd0, tag::GpsIfd);
    if (exif && !interop)
        drop(*exif, tag::InteropIfd);

    // What stays where it is: every value the kept directories point at (maker
    // notes among them), and the GPS and interoperability directories.
    std::vector<Range> live { { 0, 8 } };
    // The bytes a rewritten entry points at must keep their offsets, because the entry's field is
    // copied as it was; so they are kept even where they overlap a dead range.
    for (const Entry& e : ifd0->entries)
        if (e.value)
            live.push_back(*e.value);
    if (exif)
        for (const Entry& e : exif->entries)
            if (e.value)
                live.push_back(*e.value);
    if (gps)
        addRanges(*gps, live);
    if (interop)
        addRanges(*interop, live);

    // One flag per byte. Every live range ends inside the block, since directory() checks that the
    // values fit.
    std::vector<std::uint8_t> keep(block.size(), 0);
    std::uint64_t liveEnd = 0;
    for (const Range& r : live) {
        std::fill(keep.begin() + std::ptrdiff_t(r.begin), keep.begin() + std::ptrdiff_t(r.end), 1);
        liveEnd = std::max(liveEnd, r.end);
    }
    std::vector<std::uint8_t> out(block.begin(), block.end());
    // Dead bytes not shared with a live range are zeroed.
    for (const Range& r : dead)
        for (std::uint64_t i = r.begin; i < r.end && i < out.size(); ++i)
            if (!keep[i])
                out[i] = 0;
    // Everything after the last live byte is cut, and the new directories are appended from there.
    // A block of 5000 bytes whose live bytes end at 900 is cut to 900.
    out.resize(liveEnd);

    Directory newExif = exif ? *exif : Directory {};
    // Without an Exif IFD, a new one is made. Its four-byte ExifVersion fits inline in the field.
    if (!exif) {
        Entry version;
        version.tag = tag::ExifVersion;
        version.type = kUndefined;
        version.count = 4;
        std::memcpy(version.field, "0232", 4);
        newExif.entries.push_back(version);
    }
    // The pixel dimensions are those of the picture being written.
    setEntry(newExif, numberEntry(tiff, tag::PixelXDimension, kLong, std::uint32_t(width)));
    setEntry(newExif, numberEntry(tiff, tag::PixelYDimension, kLong, std::uint32_t(height)));
    // Written first, so that its offset can go into the new IFD0.
    const std::uint32_t newExifAt = appendDirectory(tiff, out, newExif);

    Directory newIfd0 = *ifd0;
    // Whatever orientation the source declared is replaced by 1.
    setEntry(newIfd0, numberEntry(tiff, tag::Orientation, kShort, 1));
    setEntry(newIfd0, numberEntry(tiff, tag::ExifIfd, kLong, newExifAt));
    // The width and length are rewritten, as LONGs, only when the source IFD0 carries them.
    if (find(*ifd0, tag::ImageWidth))
        setEntry(newIfd0, numberEntry(tiff, tag::ImageWidth, kLong, std::uint32_t(width)));
    if (find(*ifd0, tag::ImageLength))
        setEntry(newIfd0, numberEntry(tiff, tag::ImageLength, kLong, std::uint32_t(height)));
    const std::uint32_t newIfd0At = appendDirectory(tiff, out, newIfd0);
    // The header's IFD0 offset, at byte 4, now points at the new IFD0; the old one's bytes were
    // zeroed.
    tiff.put32(out.data() + 4, newIfd0At);
    return out;
}

std::vector<JpegSegment> jpegMetadataSegments(const ImageMetadata& metadata, int width, int height)
{
    std::vector<JpegSegment> segments;
    if (!metadata.exif.empty()) {
        std::vector<std::uint8_t> block = exifForOutput(metadata.exif, width, height);
        // The heading and the block must fit in one segment's 65533 data bytes, or the EXIF is not
        // written.
        if (!block.empty() && sizeof kExifSignature + block.size() <= kMaxSegmentData) {
            JpegSegment app1 { kApp1,
                std::vector<std::uint8_t>(kExifSignature, kExifSignature + sizeof kExifSignature) };
            app1.data.insert(app1.data.end(), block.begin(), block.end());
            segments.push_back(std::move(app1));
        }
    }
    // Rounds up. A 150,000-byte profile needs 3 chunks of 65,519, 65,519 and 18,962 bytes. With
    // the 14-byte heading, a full chunk fills exactly 65533 bytes.
    const std::size_t chunks = (metadata.icc.size() + kIccChunkBytes - 1) / kIccChunkBytes;
    // The sequence and count are single bytes, so more than 255 chunks cannot be written. An empty
    // profile gives 0 chunks and no segment.
    if (chunks >= 1 && chunks <= 255) {
        for (std::size_t i = 0; i < chunks; ++i) {
            JpegSegment app2 { kApp2, std::vector<std::uint8_t>(kIccSignature, kIccSignature + sizeof kIccSignature) };
            app2.data.push_back(std::uint8_t(i + 1));
            app2.data.push_back(std::uint8_t(chunks));
            const std::size_t begin = i * kIccChunkBytes;
            const std::size_t end = std::min(metadata.icc.size(), begin + kIccChunkBytes);
            app2.data.insert(app2.data.end(), metadata.icc.begin() + std::ptrdiff_t(begin),
                metadata.icc.begin() + std::ptrdiff_t(end));
            segments.push_back(std::move(app2));
        }
    }
    return segments;
}

std::vector<PngChunk> pngMetadataChunks(const ImageMetadata& metadata, int width, int height)
{
    std::vector<PngChunk> chunks;
    if (!metadata.icc.empty()) {
        // compressBound is zlib's worst case; compress2 lowers compressedBytes to the real size.
        uLongf compressedBytes = compressBound(uLong(metadata.icc.size()));
        std::vector<std::uint8_t> compressed(compressedBytes);
        // When compression fails, no iCCP chunk is written, and no note says so.
        if (compress2(compressed.data(), &compressedBytes, metadata.icc.data(), uLong(metadata.icc.size()),
                Z_BEST_COMPRESSION)
            == Z_OK) {
            PngChunk iccp { { 'i', 'C', 'C', 'P' }, {} };
            iccp.data.assign(kPngProfileName, kPngProfileName + std::strlen(kPngProfileName) + 1);
            iccp.data.push_back(0); // compression method: zlib
            iccp.data.insert(iccp.data.end(), compressed.begin(), compressed.begin() + std::ptrdiff_t(compressedBytes));
            chunks.push_back(std::move(iccp));
        }
    }
    if (!metadata.exif.empty()) {
        // Unlike JPEG, PNG sets no segment limit, so any block exifForOutput accepts is written.
        std::vector<std::uint8_t> block = exifForOutput(metadata.exif, width, height);
        if (!block.empty())
            chunks.push_back(PngChunk { { 'e', 'X', 'I', 'f' }, std::move(block) });
    }
    return chunks;
}

} // namespace quill
