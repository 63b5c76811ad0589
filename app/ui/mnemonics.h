// Alt-key letters for the menu bar and its menus, chosen from the texts of the interface
// language at start: in alphabetic scripts an underlined letter of the text itself (a word's
// first letter when one is free), in Chinese, Japanese and Korean a Latin letter in brackets
// after the text, "ファイル(F)", as the applications of those languages write it, taken from
// the English text. Letters are unique within the menu bar and within each menu.
#pragma once

#include <QSet>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace clipsalve::Mnemonics {

// `text` with an '&' before its letter (or "(&X)" appended); `english` gives the letters for
// texts in an ideographic script or a script without Latin letters to use. `taken` holds the
// letters already used, lower case, and receives the new one. A text that has one keeps it.
QString mark(const QString& text, const QString& english, QSet<QChar>& taken);

// Remembers the French key of a menu item, so its English text can give the letter.
void rememberKey(QAction* action, const char* key);

// Marks the titles of `bar` and the items of each of its menus.
void assign(QMenuBar* bar);
// Marks the items of one menu; for menus filled when they open.
void assign(QMenu* menu);

// The same within a window: the French key of a button's text, or of a label's that names the
// field it is the buddy of. A widget whose text changes takes its new key with it.
void rememberKey(QWidget* widget, const char* key);
// Marks every button and label of `top` that has a key and is shown, each with a letter of its
// own, none taken by the menu bar of `top`'s window: pressed with Alt, it clicks the button or
// moves to the field. Called again whenever what is shown changes.
void assign(QWidget* top);

}  // namespace clipsalve::Mnemonics
