#include "HeifLibrary.h"

#include "pixel/Errors.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace quill {

namespace {
    // The run-time name of the libheif the program is built against (its ABI
    // has been version 1 since libheif 1.0).
    constexpr const char* kLibheif = "libheif.so.1";

    struct Opened {
        void* handle = nullptr;
        std::string error;
    };

    const Opened& opened()
    {
        static const Opened library = [] {
            Opened o;
            o.handle = dlopen(kLibheif, RTLD_NOW | RTLD_LOCAL);
            if (!o.handle) {
                const char* why = dlerror();
                o.error = why ? why : kLibheif;
            }
            return o;
        }();
        return library;
    }
}

void* heifSymbol(const char* name)
{
    const Opened& library = opened();
    if (!library.handle)
        throw EInvalidGraphic("HEIF support is not available (" + library.error + ")");
    // dlerror is per thread; the lookup's own result says whether it failed.
    void* symbol = dlsym(library.handle, name);
    if (!symbol)
        throw EInvalidGraphic(std::string("HEIF support is not available (") + kLibheif + " lacks " + name + ")");
    return symbol;
}

} // namespace quill
