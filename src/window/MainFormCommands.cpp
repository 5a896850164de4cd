// Save As, Cut and Rotation: the commands land here.
#include "MainForms.h"

namespace quill {

void TMainForm::SaveButtonClick(QObject*) { }

void TMainForm::CutButtonClick(QObject*) { }

void TMainForm::CutSelection() { }

void TMainForm::Rotate90MenuItemClick(QObject*) { }

void TMainForm::RotateImage(long double) { }

} // namespace quill
