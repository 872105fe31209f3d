// What screen readers say of the controls whose caption alone does not: the two lists,
// the buttons both lists have ("添加文件夹", "清空列表", "导出列表", "导入列表"), the
// empty-now button ("..."), the help page, and the picker's tree, its levels check box and
// level box. Each gets a name and a description in the language in use.
#pragma once

namespace Ui {
class TForm1;
class TForm2;
} // namespace Ui

namespace fanout::ui {

void NameForScreenReaders(Ui::TForm1& form);
void NameForScreenReaders(Ui::TForm2& picker);

} // namespace fanout::ui
