// The window's Designer forms in the language in use.
#pragma once

class QWidget;

namespace fanout::ui {

// Replaces every caption of form, as setupUi left it, with its text in the language in use
// (texts::Translate, the same catalogue as every other text): the window titles, tool tips,
// status tips and What's This texts of the form and its widgets, the texts of buttons and
// labels, the titles of group boxes and tabs, the items of combo boxes, the placeholders of
// line edits, the texts of actions and menus. The forms are written in Chinese, which are the
// catalogue's msgids, so in Chinese nothing changes. Call it once, right after setupUi.
void Retranslate(QWidget* form);

} // namespace fanout::ui
