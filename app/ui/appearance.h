// The application's colours: the accent, the card backgrounds for light and dark palettes,
// the warning orange and the secondary text tones, derived from the widget's palette so the
// window follows the desktop's theme, also when the theme changes while the window is open.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QAbstractButton;
class QPushButton;
class QWidget;

namespace clipsalve {

enum class Symbol;

namespace Appearance {

// sRGB (0.04, 0.60, 0.52), opaque: fills, borders, icons and the progress bar.
QColor accent(double opacity = 1.0);
// The warning orange as a fill (the failure card's background).
QColor orange(double opacity = 1.0);
bool isDark(const QPalette& palette);
// The control background at 0.65 in a dark palette and 0.85 in a light one.
QColor cardBackground(const QPalette& palette);

// The tones text is painted in. Each one reads at 4.5:1 at least against the palette's
// window and base colours and the faint tints of the cards, light or dark; `divider` is the
// hairline between the window's parts and is no text.
enum class Tone { primary, secondary, tertiary, accent, orange, divider };
QColor tone(Tone tone, const QPalette& palette);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);

// WCAG 2 contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);
// `color` made darker on light backgrounds, lighter on dark ones, until it reaches `ratio`
// against every one of `backgrounds`; its hue is kept.
QColor readable(const QColor& color, const QList<QColor>& backgrounds, double ratio);
// The backgrounds text of the window sits on: the window, the cards and the tinted panels.
QList<QColor> textBackgrounds(const QPalette& palette);

// Paints a label-like widget's text (or a symbol label's pictogram) in `tone`, dimmed while
// it is disabled, and keeps it so when the palette changes (see followPalette).
void setTone(QWidget* widget, Tone tone);
// A button's pictogram in the button's text colour, redrawn when the palette changes.
void setButtonSymbol(QAbstractButton* button, Symbol symbol, int size = 16);
// Repaints every toned descendant of `top` from `top`'s palette now and whenever the palette
// or the style of `top` changes (a theme switch of the desktop).
void followPalette(QWidget* top);
void applyTones(QWidget* top);

// Font sizes relative to the desktop's body font, so a large-text setting scales everything.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal);
// The weight to ask for `weight` in the interface language: Chinese, Japanese and Korean fonts
// often have one face only, which the renderer thickens for bold alone, so every emphasis of
// theirs is bold; other scripts keep the weight asked for.
QFont::Weight emphasis(QFont::Weight weight);
QFont caption(const QFont& base);       // captions
QFont smallCaption(const QFont& base);  // the smallest captions
QFont headline(const QFont& base);      // semibold body
QFont title(const QFont& base);         // second-level titles

// A large push button: taller, with more room around its text, in any widget style.
void makeLarge(QPushButton* button);

}  // namespace Appearance
}  // namespace clipsalve
