// Placeholder until the decoder lands.
#include "Loaders.h"

#include "pixel/Errors.h"

namespace quill {

std::unique_ptr<TGraphic> loadMetafileFile(FileBytes)
{
    throw EInvalidGraphic("This picture format cannot be read yet");
}

} // namespace quill
