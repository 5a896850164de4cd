#include "ErrorText.h"

#include <exception>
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

} // namespace quill
