// Save As, Cut and Rotation of the main window: the dialogs are the window's,
// the steps after them the document's (TDocument::SaveAs, Cut, RotateImage).
#pragma once

#include "codecs/SaveFormats.h"

#include <optional>
#include <string>

namespace quill {

// The save dialog's filter entry (counted from 1) and the format it stands
// for, from the one table of formats; nullptr for any other entry.
const SaveFormatEntry* saveEntryForFilter(int filterIndex);

// The angle the angle dialog turns by for text, with the locale's decimal
// separator: what acceptedAngle reads, or else the same text read with the
// other usual separator ('.' for ',', ',' for '.') where it has no other
// reading ("12,5" where the point is the separator; not "1,000", which may
// group thousands). std::nullopt: no turn.
std::optional<long double> dialogAngle(const std::string& text, char separator);

// The dialog's line under the edit line: which way an angle turns, and the
// locale's decimal separator ("... The decimal separator is the point.").
std::string angleHint(char separator);

} // namespace quill
