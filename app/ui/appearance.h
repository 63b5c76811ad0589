// The application's colours: the accent, the card backgrounds for light and dark palettes,
// the warning orange and the secondary text tones, derived from the widget's palette so the
// window follows the desktop's theme.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QPushButton;
class QWidget;

namespace clipsalve::Appearance {

// sRGB (0.04, 0.60, 0.52), opaque.
QColor accent(double opacity = 1.0);
QColor orange(double opacity = 1.0);
bool isDark(const QPalette& palette);
// The control background at 0.65 in a dark palette and 0.85 in a light one.
QColor cardBackground(const QPalette& palette);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);

// Font sizes relative to the desktop's body font, so a large-text setting scales everything.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal);
QFont caption(const QFont& base);       // captions
QFont smallCaption(const QFont& base);  // the smallest captions
QFont headline(const QFont& base);      // semibold body
QFont title(const QFont& base);         // second-level titles

// A large push button: taller, with more room around its text, in any widget style.
void makeLarge(QPushButton* button);

// Sets the text colour of a label-like widget.
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace clipsalve::Appearance
