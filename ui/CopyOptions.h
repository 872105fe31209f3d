// The window's options of how copies are made and proven, beside the flush option: check
// each copy, leave files that are the same already, write a checksum list (and its name).
// Each is kept in Fanout.ini under its own key and goes into the job the window builds.
#pragma once

#include "fanout/Run.h"

namespace Ui {
class TForm1;
} // namespace Ui

class QWidget;

namespace fanout::ui {

// Captions (with their Alt letters), the name field's default and what screen readers say.
void SetUpCopyOptions(Ui::TForm1& form);
// From Fanout.ini: all off, and the default name, where it holds nothing.
void LoadCopyOptions(Ui::TForm1& form);
// To Fanout.ini, every other byte kept (an option never set and still off, or the name
// still the default, writes nothing). Throws TFileError naming the file.
void SaveCopyOptions(const Ui::TForm1& form);
// Into job: the options as checked; a checksum list under the name given, or the default
// one where the field holds no usable file name.
void PutCopyOptions(const Ui::TForm1& form, TCopyJob& job);
// The controls that change a run's inputs, inactive while it runs.
std::vector<QWidget*> CopyOptionInputs(Ui::TForm1& form);

} // namespace fanout::ui
