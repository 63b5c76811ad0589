#include "ui/mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <optional>

#include "support/l10n.h"

namespace clipsalve::Mnemonics {

namespace {

constexpr const char* kKeyProperty = "clipsalveKey";

// Scripts whose texts take a bracketed Latin letter rather than one of their own.
bool ideographic(const QString& text) {
  for (const QChar c : text) {
    switch (c.script()) {
      case QChar::Script_Han:
      case QChar::Script_Hiragana:
      case QChar::Script_Katakana:
      case QChar::Script_Hangul:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool hasMnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1].isLetterOrNumber()) return true;
    if (text[i + 1] == QLatin1Char('&')) ++i;
  }
  return false;
}

// The position of the first free letter of `text`, a word's first letter first; -1 for none.
// `latin` keeps to the letters a keyboard of any layout types with Alt.
qsizetype freeLetter(const QString& text, const QSet<QChar>& taken, bool latin) {
  const auto usable = [&](qsizetype i) {
    const QChar c = text[i];
    if (!c.isLetterOrNumber() || taken.contains(c.toLower())) return false;
    // "À" or "é" are no keys of their own on most keyboards.
    if (!c.decomposition().isEmpty()) return false;
    return !latin || c.unicode() < 128;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if ((i == 0 || !text[i - 1].isLetterOrNumber()) && usable(i)) return i;
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (usable(i)) return i;
  }
  return -1;
}

void assignWithin(const QList<QAction*>& actions) {
  QSet<QChar> taken;
  for (QAction* action : actions) {  // letters chosen by a translator come first
    const QString text = action->text();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != QLatin1Char('&')) continue;
      if (text[i + 1].isLetterOrNumber()) {
        taken.insert(text[i + 1].toLower());
        break;
      }
      if (text[i + 1] == QLatin1Char('&')) ++i;
    }
  }
  for (QAction* action : actions) {
    if (action->isSeparator() || action->text().isEmpty()) continue;
    const QByteArray key = action->property(kKeyProperty).toByteArray();
    const QString english =
        key.isEmpty() ? QString()
                      : QString::fromStdString(L10n::lookup("UI", key.toStdString(), "en"));
    action->setText(mark(action->text(), english, taken));
  }
}

}  // namespace

QString mark(const QString& text, const QString& english, QSet<QChar>& taken) {
  if (hasMnemonic(text)) return text;
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
  if (!ideographic(text)) {
    const qsizetype at = freeLetter(escaped, taken, false);
    if (at >= 0) {
      taken.insert(escaped[at].toLower());
      return escaped.left(at) + QLatin1Char('&') + escaped.mid(at);
    }
  }
  const qsizetype at = freeLetter(english, taken, true);
  if (at < 0) return escaped;
  const QChar letter = english[at].toUpper();
  taken.insert(letter.toLower());
  // The ellipsis of an item that opens a dialog stays last: "動画を選択(&C)…".
  const QString ellipsis = QStringLiteral("…");
  if (escaped.endsWith(ellipsis)) {
    return escaped.chopped(1) + QStringLiteral("(&") + letter + QStringLiteral(")") + ellipsis;
  }
  return escaped + QStringLiteral("(&") + letter + QLatin1Char(')');
}

void rememberKey(QAction* action, const char* key) {
  action->setProperty(kKeyProperty, QByteArray(key));
}

void assign(QMenuBar* bar) {
  assignWithin(bar->actions());
  for (QAction* title : bar->actions()) {
    if (QMenu* menu = title->menu()) assignWithin(menu->actions());
  }
}

void assign(QMenu* menu) { assignWithin(menu->actions()); }

namespace {

constexpr const char* kPlainProperty = "clipsalvePlain";
constexpr const char* kMarkedProperty = "clipsalveMarked";

QString textOf(QWidget* widget) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  return QString();
}

void setTextOf(QWidget* widget, const QString& text) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(text);
  if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text);
}

// The letter a text marks, lower case; none without a mark.
std::optional<QChar> markedLetter(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1].isLetterOrNumber()) return text[i + 1].toLower();
    if (text[i + 1] == QLatin1Char('&')) ++i;
  }
  return std::nullopt;
}

}  // namespace

void rememberKey(QWidget* widget, const char* key) {
  widget->setProperty(kKeyProperty, QByteArray(key));
}

void assign(QWidget* top) {
  QSet<QChar> taken;
  if (auto* window = qobject_cast<QMainWindow*>(top->window())) {
    if (QMenuBar* bar = window->menuWidget() ? window->menuBar() : nullptr) {
      for (QAction* title : bar->actions()) {
        if (const auto letter = markedLetter(title->text())) taken.insert(*letter);
      }
    }
  }
  for (QWidget* widget : top->findChildren<QWidget*>()) {
    const QByteArray key = widget->property(kKeyProperty).toByteArray();
    // A dialog of the window has letters of its own.
    if (key.isEmpty() || widget->window() != top->window()) continue;
    // The text the code gave it, unless it is still the one marked here.
    const QString current = textOf(widget);
    const QString plain = current == widget->property(kMarkedProperty).toString()
                              ? widget->property(kPlainProperty).toString()
                              : current;
    if (!widget->isVisibleTo(top)) {
      if (current != plain) setTextOf(widget, plain);
      widget->setProperty(kMarkedProperty, plain);
      widget->setProperty(kPlainProperty, plain);
      continue;
    }
    const QString english = QString::fromStdString(L10n::lookup("UI", key.toStdString(), "en"));
    const QString marked = mark(plain, english, taken);
    widget->setProperty(kPlainProperty, plain);
    widget->setProperty(kMarkedProperty, marked);
    if (marked != current) setTextOf(widget, marked);
  }
}

}  // namespace clipsalve::Mnemonics
