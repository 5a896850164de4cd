/*
 * Turns failures into the text that is reported: errorBoxText ends a message with a full stop,
 * currentExceptionMessage reads the exception being handled, and rethrowNamingFile rethrows it
 * with the file named. The latter two rethrow with a bare throw, so they work only from inside a
 * catch.
 */
#include "ErrorText.h"

#include "pixel/Errors.h"
#include "pixel/Progress.h"

#include <exception>
#include <filesystem>
#include <new>

namespace quill {

std::string errorBoxText(std::string_view message)
{
    std::string text(message);
    // Compared as an unsigned code, so a UTF-8 letter at the end counts as above '.'.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

std::string currentExceptionMessage()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void rethrowNamingFile(const std::string& fileName)
{
    const std::string name = std::filesystem::path(fileName).filename().string();
    const std::string prefix = "Cannot open \"" + name + "\": ";
    try {
        throw;
    } catch (Exception& failure) {
        const std::string text = failure.what();
        // The full path and the quoted name both count, so a message that already names the file
        // gets no second prefix.
        if (text.find(fileName) == std::string::npos && text.find('"' + name + '"') == std::string::npos)
            failure.PrependMessage(prefix);
        throw;
    } catch (const WorkCancelled&) {
        throw; // a stop is no failure of the file
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(prefix + currentExceptionMessage());
    } catch (...) {
        throw Exception(prefix + currentExceptionMessage());
    }
}

} // namespace quill
