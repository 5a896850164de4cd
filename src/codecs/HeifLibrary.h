// libheif, opened when a HEIF or AVIF picture is first read or written rather
// than at start-up: with the HEVC and AV1 coders it brings, it would otherwise
// cost every run of the program, window or command line, several milliseconds
// of loading whatever its pictures.
//
// Calls go through QUILL_HEIF(name)(arguments...): libheif's own function,
// looked up once per call site, with its own declaration's types.
#pragma once

#include <libheif/heif.h>

namespace quill {

// The address of libheif's function `name`, opening the library on first use.
// Throws EInvalidGraphic "HEIF support is not available (...)" when the library
// cannot be opened or lacks the function.
void* heifSymbol(const char* name);

} // namespace quill

#define QUILL_HEIF(name)                                                                                               \
    ([]() -> decltype(&::name) {                                                                                       \
        static const auto function = reinterpret_cast<decltype(&::name)>(::quill::heifSymbol(#name));                  \
        return function;                                                                                               \
    }())
