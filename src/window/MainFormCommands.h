// Save As, Cut and Rotation of the main window: the dialogs are the window's,
// the steps after them the document's (TDocument::SaveAs, Cut, RotateImage).
#pragma once

#include "codecs/SaveFormats.h"

#include <string>

namespace quill {

// The save dialog's filter entry (counted from 1) and the format it stands
// for, from the one table of formats; nullptr for any other entry.
const SaveFormatEntry* saveEntryForFilter(int filterIndex);

} // namespace quill
