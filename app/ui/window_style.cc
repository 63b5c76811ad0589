/*
 * Makes the main window's shared look from Appearance's colours and fonts. buttonStyleSheet
 * derives the hover, pressed and disabled shades of the prominent buttons from prominentFill. The
 * widget makers build a widget under the given parent, set its size, font or tone, and return it.
 * Qt's parent deletes the widget along with itself.
 */
#include "ui/window_style.h"

#include <QProgressBar>

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace clipsalve::WindowStyle {

// The first arg call fills %1 to %5 with five strings. The second fills %6, the lowest marker
// left, with the DemiBold weight.
QString buttonStyleSheet() {
  const QColor fill = prominentFill();
  // alphaF is a fraction from 0 to 1, so the opaque prominentFill becomes rgba(0,122,106,1).
  const auto rgb = [](const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF());
  };
  // The focus is drawn around every control by the window's focus ring, not here.
  return QStringLiteral(
             "QPushButton[prominent=\"true\"] { background-color: %1; color: white; border: none;"
             " border-radius: 7px; padding: 7px 18px; font-weight: %6; min-height: 20px; }"
             "QPushButton[prominent=\"true\"]:hover { background-color: %2; }"
             "QPushButton[prominent=\"true\"]:pressed { background-color: %3; }"
             "QPushButton[prominent=\"true\"]:disabled { background-color: %4; color: %5; }")
      .arg(rgb(fill), rgb(fill.lighter(106)), rgb(fill.darker(115)), rgb(Appearance::accent(0.35)),
           QStringLiteral("rgba(255,255,255,0.85)"))
      .arg(int(Appearance::emphasis(QFont::DemiBold)));
}

QColor prominentFill() {
  // The accent, darkened until white text on it reads at 4.5:1.
  return QColor(0, 122, 106);
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // A fixed height of one pixel keeps layouts from stretching the hairline.
  line->setFixedHeight(1);
  Appearance::setTone(line, Appearance::Tone::divider);
  return line;
}

QLabel* label(const QString& text, QWidget* parent, const QFont& font, Appearance::Tone tone,
              bool wrap) {
  auto* item = new QLabel(text, parent);
  item->setFont(font);
  item->setWordWrap(wrap);
  Appearance::setTone(item, tone);
  return item;
}

QPushButton* largeButton(const QString& text, const char* identifier, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(identifier));
  button->setMinimumHeight(34);
  // Keeps the button from becoming a dialog's default when it has focus, so Enter does not press
  // it.
  button->setAutoDefault(false);
  return button;
}

QProgressBar* progressBar(const char* identifier, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QLatin1String(identifier));
  bar->setTextVisible(false);
  bar->setFixedHeight(8);
  // Only the Highlight role changes, and it takes the accent. The rest of the bar's palette stays
  // as inherited.
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Highlight, Appearance::accent());
  bar->setPalette(palette);
  return bar;
}

// Returns the same faint orange whatever palette is passed.
QColor failureFill(const QPalette&) {
  return Appearance::orange(0.08);
}

}  // namespace clipsalve::WindowStyle
