#include "Conversion.h"

#include "DocumentScript.h"
#include "MemoryEstimates.h"
#include "StreamedSave.h"

#include "codecs/FileNames.h"
#include "codecs/Metadata.h"
#include "codecs/Picture.h"
#include "document/ErrorText.h"
#include "pixel/AngleText.h"
#include "pixel/Errors.h"

#include <sys/stat.h>

namespace quill::cli {

namespace {

    bool exists(const std::string& path)
    {
        struct stat s { };
        return ::lstat(path.c_str(), &s) == 0;
    }

    // The file's size as it stands; 0 when it cannot be told (the read then
    // says why).
    std::uint64_t fileSize(const std::string& path)
    {
        struct stat s { };
        return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) ? std::uint64_t(s.st_size) : 0;
    }

    // A conversion of the picture's size alone: no step but the zoom and the
    // size boxes (and --fit), none that needs the whole picture. Such a
    // conversion of a picture that streams (StreamedSave.h) never holds it
    // whole; it writes the bytes the document's save writes.
    bool plainSizeOnly(const ConversionRequest& request)
    {
        for (const Step& step : request.steps)
            if (step.kind != Step::Zoom && step.kind != Step::Width && step.kind != Step::Height
                && step.kind != Step::KeepRatio)
                return false;
        return !request.wholePicture;
    }

    // The conversion: the picture open in a document, saved by the document
    // or, for a plain conversion that streams, a band of rows at a time.
    ConversionResult convertInDocument(const ConversionRequest& request, ConversionWatch& watch)
    {
        DocumentScript script(request.steps);
        ScriptHost& host = script.host();
        host.replaceExisting = request.replaceExisting;
        host.progressTo = request.progressTo;
        host.stop = [&watch] { return watch.stopRequested(); };
        TDocument& document = script.document();

        const std::string path = dialogPath(request.input);
        const FormatEntry* format = findFormat(path);
        if (!format) {
            try {
                throw EInvalidGraphic("Unknown picture file extension (." + fileExtension(path) + ")");
            } catch (...) {
                rethrowNamingFile(path); // as the document's open names it
            }
        }
        const MemoryEstimates estimates(fileSize(path), format);

        // The file's bytes, read once: the head declares the size, the
        // metadata and the picture come from the same bytes.
        watch.needs(estimates.reading());
        host.checkStop();
        FileBytes bytes;
        try {
            bytes = readWholeFile(path, format->checkHead, format->pictureEnd);
        } catch (...) {
            rethrowNamingFile(path);
        }
        watch.needs(estimates.opening(format->headSize ? format->headSize(bytes.data(), bytes.size()) : std::nullopt));
        ImageMetadata metadata;
        if (request.keepMetadata && saveFormatEntry(request.format).carriesMetadata)
            metadata = readImageMetadata(bytes);
        // An output that carries the original colour profile gets the pixels
        // as stored; any other gets them converted to sRGB.
        LoadOptions load;
        load.convertToSrgb = metadata.icc.empty();
        // A plain conversion leaves the decode to its save, which may stream
        // it; a picture that does not stream is decoded here, and its failures
        // name the file as the open's do.
        const bool plain = plainSizeOnly(request);
        script.open(request.input, std::move(bytes), load, !plain);
        const bool streams = plain && streamedSaveBytes(document) != 0;
        if (plain && !streams)
            host.runWork({ WorkKind::Opening, request.input }, false, [&](Progress&) {
                try {
                    document.Graphic()->Decode();
                } catch (...) {
                    rethrowNamingFile(path);
                }
            });
        // What a streamed picture holds is counted once the target's size is known.
        if (!streams)
            watch.needs(estimates.resident(document));

        for (const Step& step : request.steps) {
            host.checkStop();
            if (step.kind == Step::Cut)
                watch.needs(estimates.cut(document));
            if (step.kind == Step::Rotate)
                watch.needs(estimates.rotate(document, acceptedAngle(step.text, '.').value_or(0)));
            script.apply(step);
        }
        if (request.fitWidth)
            script.fit(request.fitWidth, request.fitHeight, request.shrinkOnly);
        host.checkStop();
        const std::uint64_t streamedBytes = plain ? streamedSaveBytes(document) : 0;
        if (streamedBytes) {
            watch.needs(estimates.streamed(streamedBytes));
            watch.streams();
        } else {
            watch.needs(estimates.save(document, request.format));
        }

        SaveOptions options;
        if (request.quality)
            options.jpegQuality = options.webpQuality = options.avifQuality = request.quality;
        if (request.keepMetadata)
            options.metadata = &metadata;
        options.background = request.background;
        bool saved = false;
        if (streamedBytes) {
            try {
                saved = saveStreamed(
                    document, host, dialogPath(request.output), request.format, options, request.helpers);
            } catch (const EJPEG&) {
                rethrowNamingFile(path); // the streamed decode's failure, named as the open's
            }
        }
        if (!saved)
            script.save(request.output, request.format, options);
        // A command that was stopped returns quietly; the conversion did not happen.
        if (host.stopped())
            throw WorkCancelled {};
        if (host.refusedReplace)
            return ConversionResult::Skipped;
        if (request.keepMetadata && saveFormatEntry(request.format).carriesMetadata) {
            const std::string note = metadataLeftOutNote(
                metadata, request.format == SaveFormat::Jpeg, document.ImageWidth(), document.ImageHeight());
            if (!note.empty())
                watch.note(note);
        }
        return ConversionResult::Converted;
    }

} // namespace

ConversionRequest ConversionRequest::fromPlan(
    const Plan& plan, std::string input, std::string output, SaveFormat format)
{
    ConversionRequest request;
    request.input = std::move(input);
    request.output = std::move(output);
    request.format = format;
    request.steps = plan.steps;
    request.fitWidth = plan.fitWidth;
    request.fitHeight = plan.fitHeight;
    request.shrinkOnly = plan.shrinkOnly;
    request.quality = plan.quality;
    request.keepMetadata = plan.keepMetadata;
    request.background = plan.background;
    return request;
}

std::string existsMessage(const std::string& output) { return output + " exists; --overwrite replaces it"; }

ConversionResult convertFile(const ConversionRequest& request, ConversionWatch& watch)
{
    if (!request.replaceExisting && exists(request.output))
        return ConversionResult::Skipped;
    return convertInDocument(request, watch);
}

} // namespace quill::cli
