// Forwarding header: the metafile builders live in support/MetafileBuilder.h.
// Kept only until the last includes of this path move there; then removed.
#pragma once

#include "support/MetafileBuilder.h"
