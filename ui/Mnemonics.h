// The Alt+letter keys of the window's buttons. Captions are the program's own texts, in
// whatever language is in use; the key is added without changing their words: on the
// letter itself where the caption has it ("Add &files"), else after the caption in the
// usual form of Chinese programs ("添加文件(&F)").
#pragma once

#include <QString>

class QAbstractButton;

namespace fanout::ui {

// caption with key as its mnemonic; a caption that has one already stays as it is.
QString WithMnemonic(const QString& caption, char key);
// Sets the button's caption with key as its mnemonic, and, unless it has a name of its own,
// the caption's words as its name for screen readers.
void SetCaption(QAbstractButton* button, const QString& caption, char key);
// The caption as words, without its mnemonic: "添加文件(&F)" and "Add &files" read
// "添加文件" and "Add files".
QString WithoutMnemonic(const QString& caption);

} // namespace fanout::ui
