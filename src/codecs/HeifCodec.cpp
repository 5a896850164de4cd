/*
 * Decodes the primary image of a HEIF or AVIF file with libheif into a TBitmap held by THEIFImage,
 * and separately reads its Exif block and ICC profile. Both decode and readHeifMetadata go through
 * openFile, which cuts the input down to its leading top-level boxes, sets a per-item side limit
 * that the file's length can pay for, and turns libheif errors into EHEIFError texts through fail.
 * decode then checks the declared size and the memory before asking libheif for interleaved RGB or
 * RGBA. HeifDecoder then copies those samples into the bitmap as 8-bit blue, green, red (and
 * opacity) and keeps the colour description. The head checks look only at the first bytes and
 * never call libheif.
 */
#include "HeifCodec.h"

#include "ByteView.h"
#include "ColorProfile.h"
#include "DecodeLimits.h"
#include "HeifLibrary.h"

#include "pixel/MemoryBudget.h"
#include "pixel/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace quill {

namespace {

    const char* formatName(THEIFImage::Kind kind) { return kind == THEIFImage::Kind::Avif ? "AVIF" : "HEIF"; }

    // Only the first "%s" is replaced; a pattern without one comes back unchanged.
    std::string text(const char* pattern, THEIFImage::Kind kind)
    {
        std::string out(pattern);
        const std::size_t at = out.find("%s");
        if (at != std::string::npos)
            out.replace(at, 2, formatName(kind));
        return out;
    }

    // call_once makes heif_init run a single time even when several threads open files at once,
    // and every openFile call goes through here before it allocates a context.
    void initLibheif()
    {
        static std::once_flag once;
        std::call_once(once, [] { QUILL_HEIF(heif_init)(nullptr); });
    }

    // These deleters let unique_ptr release each libheif object on every path out, including the
    // throws from check and fail.
    struct ContextFree {
        void operator()(heif_context* c) const { QUILL_HEIF(heif_context_free)(c); }
    };
    struct HandleFree {
        void operator()(const heif_image_handle* h) const { QUILL_HEIF(heif_image_handle_release)(h); }
    };
    struct ImageFree {
        void operator()(const heif_image* i) const { QUILL_HEIF(heif_image_release)(i); }
    };
    struct OptionsFree {
        void operator()(heif_decoding_options* o) const { QUILL_HEIF(heif_decoding_options_free)(o); }
    };
    struct NclxFree {
        void operator()(heif_color_profile_nclx* n) const { QUILL_HEIF(heif_nclx_color_profile_free)(n); }
    };
    using Context = std::unique_ptr<heif_context, ContextFree>;
    using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
    using Image = std::unique_ptr<heif_image, ImageFree>;

    // libheif's error codes, turned into the user's text once, here.
    [[noreturn]] void fail(const heif_error& error, THEIFImage::Kind kind)
    {
        // Codes and subcodes not named below keep this "not valid" text.
        const char* pattern = kHeifNotValid;
        switch (error.code) {
        case heif_error_Invalid_input:
            if (error.subcode == heif_suberror_End_of_data)
                pattern = kHeifPrematureEnd;
            else if (error.subcode == heif_suberror_No_pitm_box
                || error.subcode == heif_suberror_No_or_invalid_primary_item
                || error.subcode == heif_suberror_Nonexisting_item_referenced)
                pattern = kHeifNoPrimaryImage;
            break;
        case heif_error_Unsupported_feature:
        case heif_error_Unsupported_filetype:
        case heif_error_Decoder_plugin_error:
        case heif_error_Plugin_loading_error:
            pattern = kHeifUnsupported;
            break;
        // A plain allocation failure is the machine's fault and becomes EOutOfResources; only
        // libheif's security limit is blamed on the image.
        case heif_error_Memory_allocation_error:
            if (error.subcode == heif_suberror_Security_limit_exceeded)
                pattern = kHeifTooLarge;
            else
                throw EOutOfResources(kOutOfSystemResources, error.message ? error.message : "");
            break;
        default:
            break;
        }
        throw EHEIFError(text(pattern, kind), error.message ? error.message : "");
    }

    void check(const heif_error& error, THEIFImage::Kind kind)
    {
        if (error.code != heif_error_Ok)
            fail(error, kind);
    }

    // True when all four type bytes are printable ASCII, 0x20 to 0x7E; heifBoxesLength stops its
    // walk at the first header that fails this.
    bool printableType(const std::uint8_t* type)
    {
        for (int i = 0; i < 4; ++i)
            if (type[i] < 0x20 || type[i] > 0x7E)
                return false;
        return true;
    }

    // The item type of the primary item, found by a plain look at the pitm box
    // and the infe entries; empty when they cannot be found. libheif 1.15 takes
    // an item of a type it cannot decode (jpeg, unci, j2k1 ...) for no image at
    // all, and then reports the primary item missing: this tells the two apart.
    std::string primaryItemType(const std::uint8_t* data, std::size_t size)
    {
        const ByteView bytes(data, size);
        // Scans byte by byte for the four type letters wherever they occur and returns the box
        // start four bytes earlier; starting at 4 or later keeps that subtraction from wrapping,
        // and size means not found.
        auto findBox = [&](const char* type, std::size_t from) {
            for (std::size_t at = std::max<std::size_t>(from, 4); at + 4 <= size; ++at)
                if (std::memcmp(data + at, type, 4) == 0)
                    return at - 4; // the box starts with its size
            return size;
        };
        const std::size_t pitm = findBox("pitm", 0);
        // Fourteen bytes cover size, type, version and flags, and a 16-bit item id; a version-0
        // pitm at offset 100 has its version byte at 108 and its id at 112.
        if (pitm >= size || !bytes.has(pitm, 14))
            return {};
        const int pitmVersion = bytes.u8(pitm + 8);
        const std::uint32_t primary = pitmVersion == 0 ? bytes.be16(pitm + 12) : bytes.be32(pitm + 12);
        // Searching again from infe + 5 steps past the current match, so the same "infe" is not
        // found twice.
        for (std::size_t infe = findBox("infe", 0); infe < size; infe = findBox("infe", infe + 5)) {
            const int version = bytes.u8(infe + 8);
            // Only infe versions 2 and 3 carry an item type: version 2 has a 16-bit id and
            // protection index, so the type sits at +16, while version 3's 32-bit id moves it to
            // +18.
            if (version < 2 || !bytes.has(infe, 24))
                continue;
            const std::uint32_t id = version == 2 ? bytes.be16(infe + 12) : bytes.be32(infe + 12);
            const std::size_t typeAt = infe + (version == 2 ? 16 : 18);
            if (id == primary && bytes.has(typeAt, 4))
                return std::string(reinterpret_cast<const char*>(data + typeAt), 4);
        }
        return {};
    }

    // The pixel budget is the larger of the fixed allowance and the paid rate times the box bytes;
    // the 2^40 guard keeps the product from being taken for lengths where it could overflow, and
    // the side is the floor of the square root, so a budget of 1,000,000 pixels gives 1000, capped
    // at maxHeifSide.
    int heifSideLimit(std::uint64_t boxesBytes)
    {
        std::uint64_t paid = kDecodeLimits.heifPixelsAllowance;
        if (boxesBytes < (std::uint64_t(1) << 40))
            paid = std::max(paid, boxesBytes * kDecodeLimits.heifPixelsPerByte);
        const auto side = std::uint64_t(std::sqrt(double(paid)));
        return int(std::min<std::uint64_t>(side, std::uint64_t(kDecodeLimits.maxHeifSide)));
    }

    // Opens a context over the file's boxes and its primary image.
    struct OpenedFile {
        Context context;
        Handle primary;
        std::size_t boxesBytes = 0;
    };

    OpenedFile openFile(const std::uint8_t* data, std::size_t size, THEIFImage::Kind kind)
    {
        initLibheif();
        OpenedFile file;
        file.boxesBytes = heifBoxesLength(data, size);
        // With fewer than 8 bytes there is no box header at all, so the text says the data ended
        // early rather than that it is not valid.
        if (file.boxesBytes == 0)
            throw EHEIFError(text(size < 8 ? kHeifPrematureEnd : kHeifNotValid, kind), "no ftyp box first");
        file.context.reset(QUILL_HEIF(heif_context_alloc)());
        if (!file.context)
            throw EOutOfResources(kOutOfSystemResources);
        // libheif checks every item's ispe against one side limit: besides the
        // primary picture, an alpha plane or a tile of any size would be
        // decoded. The side allowed is that of a square the file can pay for,
        // so no item of a small file can claim a vast area.
        const int side = heifSideLimit(file.boxesBytes);
        QUILL_HEIF(heif_context_set_maximum_image_size_limit)(file.context.get(), side);
        // The tiles of a grid picture are decoded on the threads the setting allows.
        QUILL_HEIF(heif_context_set_max_decoding_threads)(file.context.get(), threadCap() > 1 ? threadCap() : 0);
        // Past that side, the file claims more than it pays for, unless it is
        // too large at any price: then libheif's own limit says so.
        auto checkLimits = [&](const heif_error& error) {
            // When the small side was refused but a wider one is allowed, the boxes are read again
            // under maxHeifSide: if that read fails too, check throws libheif's own error; if it
            // succeeds, or the spare context cannot be made, the file is blamed for claiming more
            // than it holds.
            if (error.code == heif_error_Memory_allocation_error
                && error.subcode == heif_suberror_Security_limit_exceeded && side < kDecodeLimits.maxHeifSide) {
                Context widest(QUILL_HEIF(heif_context_alloc)());
                if (widest) {
                    QUILL_HEIF(heif_context_set_maximum_image_size_limit)(widest.get(), kDecodeLimits.maxHeifSide);
                    check(QUILL_HEIF(heif_context_read_from_memory_without_copy)(
                              widest.get(), data, file.boxesBytes, nullptr),
                        kind);
                }
                throw EHEIFError(text(kHeifTooLittleData, kind), error.message ? error.message : "");
            }
            check(error, kind);
        };
        // An item that libheif 1.15 cannot decode is no image to it: a missing
        // primary item is then an unsupported one.
        auto checkPrimary = [&](const heif_error& error) {
            // Only an Invalid_input error is examined; a primary item of a readable type other
            // than the five listed becomes "cannot be decoded" with its type named, and an empty
            // type falls through to checkLimits.
            if (error.code == heif_error_Invalid_input) {
                const std::string type = primaryItemType(data, file.boxesBytes);
                if (!type.empty() && type != "hvc1" && type != "av01" && type != "grid" && type != "iden"
                    && type != "iovl")
                    throw EHEIFError(text(kHeifUnsupported, kind), "the primary item is of type '" + type + "'");
            }
            checkLimits(error);
        };
        // The context reads the caller's bytes in place, so data must stay alive as long as the
        // returned OpenedFile, and only boxesBytes of it are handed over.
        checkPrimary(
            QUILL_HEIF(heif_context_read_from_memory_without_copy)(file.context.get(), data, file.boxesBytes, nullptr));
        heif_image_handle* handle = nullptr;
        // Both the read and the handle lookup pass through checkPrimary, since either may report
        // the primary item missing.
        checkPrimary(QUILL_HEIF(heif_context_get_primary_image_handle)(file.context.get(), &handle));
        file.primary.reset(handle);
        return file;
    }

} // namespace

std::size_t heifBoxesLength(const std::uint8_t* file, std::size_t size)
{
    const ByteView bytes(file, size);
    if (!bytes.has(0, 8) || std::memcmp(file + 4, "ftyp", 4) != 0)
        return 0;
    std::size_t at = 0;
    // For example, ftyp of 24 bytes, meta of 300 and mdat of 5000 followed by zero padding: the
    // zeros' type is not printable, so the walk stops and 5324 is returned.
    while (bytes.has(at, 8)) {
        if (!printableType(file + at + 4))
            break;
        std::uint64_t boxBytes = bytes.be32(at);
        // A size of 1 means the 64-bit size follows the type; if those 8 bytes are cut off, the
        // whole file is handed on.
        if (boxBytes == 1) {
            if (!bytes.has(at, 16))
                return size;
            boxBytes = (std::uint64_t(bytes.be32(at + 8)) << 32) | bytes.be32(at + 12);
            if (boxBytes < 16)
                break;
        } else if (boxBytes == 0) {
            return size; // the last box, to the end of the file
        } else if (boxBytes < 8) {
            break;
        }
        // The check is written as size - at, which the loop keeps non-negative, instead of at +
        // boxBytes.
        if (boxBytes > size - at)
            return size;
        at += std::size_t(boxBytes);
    }
    // A first box whose size is below 8 stops the walk at 0; the result is still at least the 8
    // bytes of the ftyp header.
    return std::max<std::size_t>(at, 8);
}

// A friend of THEIFImage, so these helpers can fill its bitmap, ICC profile and nclx fields.
struct HeifDecoder {
    static void copyPixels(THEIFImage& picture, const heif_image* image, bool alpha, bool premultiplied)
    {
        int stride = 0;
        const std::uint8_t* plane = QUILL_HEIF(heif_image_get_plane_readonly)(image, heif_channel_interleaved, &stride);
        const int width = QUILL_HEIF(heif_image_get_width)(image, heif_channel_interleaved);
        const int height = QUILL_HEIF(heif_image_get_height)(image, heif_channel_interleaved);
        const int bits = QUILL_HEIF(heif_image_get_bits_per_pixel_range)(image, heif_channel_interleaved);
        if (!plane || width <= 0 || height <= 0)
            throw EHEIFError(text(kHeifNotValid, picture.kind_), "no interleaved plane");
        TBitmap& bitmap = picture.bitmap_;
        // SetSizeForOverwrite is enough because the loop below writes every byte of every row.
        bitmap.SetPixelFormat(alpha ? pf32bit : pf24bit);
        bitmap.SetSizeForOverwrite(width, height);
        const int channels = alpha ? 4 : 3;
        // The largest sample value, with the shift capped at 16 bits; 10-bit samples give 1023.
        const std::uint32_t most = (std::uint32_t(1) << std::min(bits, 16)) - 1;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = plane + std::size_t(y) * std::size_t(stride);
            std::uint8_t* dst = bitmap.ScanLine(y);
            for (int x = 0; x < width; ++x) {
                std::uint32_t c[4];
                if (bits <= 8) {
                    for (int i = 0; i < channels; ++i)
                        c[i] = src[i];
                    src += channels;
                } else {
                    // Little-endian samples of `bits` bits, rounded to the nearest 8-bit level.
                    for (int i = 0; i < channels; ++i) {
                        // Two bytes, low byte first, clamped to most and then scaled: with 10
                        // bits, 512 becomes (512 * 255 + 511) / 1023 = 128.
                        const std::uint32_t v = std::min<std::uint32_t>(src[2 * i] | (src[2 * i + 1] << 8), most);
                        c[i] = (v * 255 + most / 2) / most;
                    }
                    src += 2 * channels;
                }
                if (alpha) {
                    const std::uint32_t a = c[3];
                    // Straight colour is premultiplied with truncation: colour 200 at opacity 128
                    // gives 25600 / 255 = 100.
                    if (!premultiplied)
                        for (int i = 0; i < 3; ++i)
                            c[i] = c[i] * a / 255;
                    // libheif's red, green, blue order is reversed into the bitmap's blue, green,
                    // red.
                    dst[0] = std::uint8_t(c[2]);
                    dst[1] = std::uint8_t(c[1]);
                    dst[2] = std::uint8_t(c[0]);
                    dst[3] = std::uint8_t(a);
                    dst += 4;
                } else {
                    dst[0] = std::uint8_t(c[2]);
                    dst[1] = std::uint8_t(c[1]);
                    dst[2] = std::uint8_t(c[0]);
                    dst += 3;
                }
            }
        }
        if (alpha)
            bitmap.SetAlphaFormat(afDefined);
    }

    static void readColour(THEIFImage& picture, const heif_image_handle* handle)
    {
        const std::size_t iccBytes = QUILL_HEIF(heif_image_handle_get_raw_color_profile_size)(handle);
        // A profile is kept only if it holds 1 byte to 4 MiB and libheif hands it over without
        // error; otherwise icc_ stays empty.
        if (iccBytes > 0 && iccBytes <= (std::size_t(4) << 20)) {
            std::vector<std::uint8_t> icc(iccBytes);
            if (QUILL_HEIF(heif_image_handle_get_raw_color_profile)(handle, icc.data()).code == heif_error_Ok)
                picture.icc_ = std::move(icc);
        }
        heif_color_profile_nclx* raw = nullptr;
        // nclx is read only when libheif reports nclx as the handle's profile type, and the
        // unique_ptr frees libheif's copy after its fields are taken.
        if (QUILL_HEIF(heif_image_handle_get_color_profile_type)(handle) == heif_color_profile_type_nclx
            && QUILL_HEIF(heif_image_handle_get_nclx_color_profile)(handle, &raw).code == heif_error_Ok && raw) {
            std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
            picture.nclx_ = NclxColour { int(nclx->color_primaries), int(nclx->transfer_characteristics),
                int(nclx->matrix_coefficients), nclx->full_range_flag != 0 };
        }
    }
};

std::unique_ptr<THEIFImage> THEIFImage::decode(const FileBytes& bytes, Kind kind)
{
    OpenedFile file = openFile(bytes.data(), bytes.size(), kind);
    const heif_image_handle* handle = file.primary.get();

    // The declared size, before anything is decoded.
    const std::uint64_t width = std::uint64_t(std::max(QUILL_HEIF(heif_image_handle_get_width)(handle), 0));
    const std::uint64_t height = std::uint64_t(std::max(QUILL_HEIF(heif_image_handle_get_height)(handle), 0));
    const std::uint64_t ispeWidth = std::uint64_t(std::max(QUILL_HEIF(heif_image_handle_get_ispe_width)(handle), 0));
    const std::uint64_t ispeHeight = std::uint64_t(std::max(QUILL_HEIF(heif_image_handle_get_ispe_height)(handle), 0));
    // The larger of the displayed and the stored (ispe) sides is checked, so a crop or rotation
    // cannot hide what the decoder will actually allocate.
    const std::uint64_t sideW = std::max(width, ispeWidth), sideH = std::max(height, ispeHeight);
    if (width == 0 || height == 0)
        throw EHEIFError(text(kHeifNotValid, kind), "the primary image has no size");
    if (!pictureFits(sideW, sideH, 32))
        throw EHEIFError(text(kHeifTooLarge, kind), std::to_string(sideW) + " x " + std::to_string(sideH) + " pixels");
    const std::uint64_t pixels = sideW * sideH;
    // Past the allowance, every heifPixelsPerByte pixels need one byte of boxes; if that rate were
    // 100, 10,000,000 pixels would need at least 100,000 bytes.
    if (pixels > kDecodeLimits.heifPixelsAllowance
        && pixels / kDecodeLimits.heifPixelsPerByte > std::uint64_t(file.boxesBytes))
        throw EHEIFError(text(kHeifTooLittleData, kind),
            std::to_string(pixels) + " pixels in " + std::to_string(file.boxesBytes) + " bytes");

    const bool alpha = QUILL_HEIF(heif_image_handle_has_alpha_channel)(handle) != 0;
    const int lumaBits = QUILL_HEIF(heif_image_handle_get_luma_bits_per_pixel)(handle);
    const bool deep = lumaBits > 8 || QUILL_HEIF(heif_image_handle_get_chroma_bits_per_pixel)(handle) > 8;

    // libheif's planes (three samples a pixel at most, at 2 bytes when deep),
    // its interleaved copy, and the bitmap.
    const std::uint64_t sampleBytes = deep ? 2 : 1;
    // Per pixel this is 1 * 3 * 2 + 3 = 9 bytes for 8-bit opaque and 2 * 4 * 2 + 4 = 20 bytes for
    // deep samples with alpha.
    requireMemory(
        pixels * (sampleBytes * ((alpha ? 4 : 3) * 2) + (alpha ? 4 : 3)), std::string(formatName(kind)) + " decode");

    std::unique_ptr<heif_decoding_options, OptionsFree> options(QUILL_HEIF(heif_decoding_options_alloc)());
    if (!options)
        throw EOutOfResources(kOutOfSystemResources);
    // Deep samples are asked for as 16-bit little-endian so copyPixels can round them itself.
    options->convert_hdr_to_8bit = 0;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    check(QUILL_HEIF(heif_decode_image)(handle, &decoded, heif_colorspace_RGB, chroma, options.get()), kind);
    Image image(decoded);

    auto picture = std::unique_ptr<THEIFImage>(new THEIFImage(kind));
    // 8 when libheif reports no luma depth.
    picture->bitDepth_ = lumaBits > 0 ? lumaBits : 8;
    HeifDecoder::copyPixels(
        *picture, image.get(), alpha, QUILL_HEIF(heif_image_handle_is_premultiplied_alpha)(handle) != 0);
    HeifDecoder::readColour(*picture, handle);
    return picture;
}

bool THEIFImage::ConvertToSrgb()
{
    // An ICC profile takes precedence; from nclx only the primaries and transfer are used, and an
    // empty profile built from them means no conversion and false.
    if (!icc_.empty())
        return convertBitmapToSrgb(bitmap_, icc_, false);
    if (!nclx_)
        return false;
    const std::vector<std::uint8_t> profile = profileFromNclx(nclx_->primaries, nclx_->transfer);
    return !profile.empty() && convertBitmapToSrgb(bitmap_, profile, false);
}

// A picture with alpha keeps premultiplied blue, green, red and opacity,
// which are the view's words as they stand.
ViewRaster THEIFImage::ViewPixels() const { return bitmap_.ViewPixels(); }

void readHeifMetadata(
    const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& exif, std::vector<std::uint8_t>& icc)
{
    // Both outputs are emptied first, so any failure below leaves them empty; the Heif kind only
    // picks texts that the catch then discards.
    exif.clear();
    icc.clear();
    try {
        OpenedFile file = openFile(data, size, THEIFImage::Kind::Heif);
        const heif_image_handle* handle = file.primary.get();
        const std::size_t iccBytes = QUILL_HEIF(heif_image_handle_get_raw_color_profile_size)(handle);
        if (iccBytes > 0 && iccBytes <= (std::size_t(4) << 20)) {
            icc.resize(iccBytes);
            if (QUILL_HEIF(heif_image_handle_get_raw_color_profile)(handle, icc.data()).code != heif_error_Ok)
                icc.clear();
        }
        heif_item_id id = 0;
        // Only the first Exif block of the primary image is read.
        if (QUILL_HEIF(heif_image_handle_get_list_of_metadata_block_IDs)(handle, "Exif", &id, 1) == 1) {
            const std::size_t exifBytes = QUILL_HEIF(heif_image_handle_get_metadata_size)(handle, id);
            // More than 4 bytes ensures the offset word can be read.
            if (exifBytes > 4 && exifBytes <= (std::size_t(4) << 20)) {
                std::vector<std::uint8_t> block(exifBytes);
                if (QUILL_HEIF(heif_image_handle_get_metadata)(handle, id, block.data()).code == heif_error_Ok) {
                    // The item starts with the offset of the TIFF header past its own 4 bytes
                    // (usually 6, over "Exif\0\0").
                    const std::uint64_t skip = 4 + ByteView(block.data(), block.size()).be32(0);
                    if (skip < block.size())
                        exif.assign(block.begin() + std::ptrdiff_t(skip), block.end());
                }
            }
        }
    } catch (const Exception&) {
        exif.clear();
        icc.clear();
    }
}

std::unique_ptr<TGraphic> loadHeifFile(FileBytes bytes) { return THEIFImage::decode(bytes, THEIFImage::Kind::Heif); }
std::unique_ptr<TGraphic> loadAvifFile(FileBytes bytes) { return THEIFImage::decode(bytes, THEIFImage::Kind::Avif); }

namespace {
    // Only the first 8 bytes are looked at: a box header and the ftyp type.
    void checkHead(const std::uint8_t* head, std::size_t headBytes, THEIFImage::Kind kind)
    {
        // Every HEIF file starts with its ftyp box.
        if (headBytes < 8)
            throw EHEIFError(text(kHeifPrematureEnd, kind), "shorter than a box header");
        if (std::memcmp(head + 4, "ftyp", 4) != 0)
            throw EHEIFError(text(kHeifNotValid, kind), "no ftyp box first");
    }
}

// The third argument is ignored; only the ftyp header is checked.
void checkHeifHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t)
{
    checkHead(head, headBytes, THEIFImage::Kind::Heif);
}
void checkAvifHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t)
{
    checkHead(head, headBytes, THEIFImage::Kind::Avif);
}

} // namespace quill

namespace quill {

std::optional<PictureSize> heifHeadSize(const std::uint8_t* head, std::size_t headBytes)
{
    // ispe: size, "ispe", version and flags, then the 32-bit width and height.
    if (headBytes < 8 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return std::nullopt;
    const ByteView bytes(head, headBytes);
    std::optional<PictureSize> largest;
    // Any "ispe" bytes in the head count, with the width 8 bytes after the type and the height 12
    // after; of several, the one with the largest area wins, and none found gives nullopt.
    for (std::size_t at = 4; at + 4 <= headBytes; ++at) {
        if (std::memcmp(head + at, "ispe", 4) != 0 || !bytes.has(at + 8, 8))
            continue;
        const PictureSize size { bytes.be32(at + 8), bytes.be32(at + 12) };
        if (!largest || size.width * size.height > largest->width * largest->height)
            largest = size;
    }
    return largest;
}

} // namespace quill
