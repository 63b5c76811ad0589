/*
 * Derives the colours of the window's text and pictograms from the window's palette. Each tone or
 * symbol is stored as a property on its widget, and applyTone and applySymbol turn that property
 * into palette colours or an icon. setTone and setButtonSymbol record the property and paint at
 * once. followPalette installs a filter on the top widget that repaints all of its descendants
 * from its palette whenever the palette, style or theme changes, so the stored properties are what
 * survive a theme switch. Text tones are brought up to a contrast ratio against every text
 * background by stepping their lightness, measured with WCAG relative luminance, and fonts are
 * scaled from the desktop's body font.
 */
#include "ui/appearance.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPushButton>
#include <QWidget>
#include <cmath>

#include "support/l10n.h"
#include "ui/symbols.h"

namespace clipsalve::Appearance {

namespace {

// Tone, symbol and symbol size are kept as int widget properties so they can be reapplied after a
// palette change; a widget without the property is left alone.
constexpr const char* kToneProperty = "clipsalveTone";
constexpr const char* kSymbolProperty = "clipsalveSymbol";
constexpr const char* kSymbolSizeProperty = "clipsalveSymbolSize";

// The ratio every text tone reaches: the 4.5:1 of body text, with room for the antialiased
// edges of small captions.
constexpr double kTextContrast = 4.6;

// Linearises one sRGB channel in 0 to 1 as WCAG relative luminance defines it: 0.04 gives 0.04 /
// 12.92 ≈ 0.0031, and 0.5 gives about 0.214.
double channel(double value) {
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Runs from 0 for black to 1 for white and ignores alpha, so a translucent colour must first be
// composed with over.
double luminance(const QColor& color) {
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
         0.0722 * channel(color.blueF());
}

// `top` over `bottom`, as the painter composes a translucent colour on an opaque one.
QColor over(const QColor& top, const QColor& bottom) {
  // The result is opaque and each channel is weighted by alpha: at alpha 0.45 a channel is 0.45 ×
  // top + 0.55 × bottom.
  const double a = top.alphaF();
  return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                          float(top.greenF() * a + bottom.greenF() * (1 - a)),
                          float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Gives `color` drawn at `amount` opacity on `background`; the colour's own alpha is replaced, not
// multiplied.
QColor mix(const QColor& color, const QColor& background, double amount) {
  QColor top = color;
  top.setAlphaF(float(amount));
  return over(top, background);
}

QColor windowOf(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::Window);
}

// The palette the tones of a widget come from: its window's, which the desktop's theme sets
// and nothing in Clipsalve overrides.
QPalette basePalette(const QWidget* widget) {
  // Reads the window's palette rather than the widget's own, because applyTone writes tones into
  // widget palettes, and reading a toned widget's palette would return the tone written last.
  return widget->window()->palette();
}

void applyTone(QWidget* widget, const QPalette& base) {
  const QVariant stored = widget->property(kToneProperty);
  if (!stored.isValid()) return;
  const QColor color = tone(Tone(stored.toInt()), base);
  if (auto* symbol = dynamic_cast<SymbolLabel*>(widget)) {
    symbol->setColor(color);  // QLabel dims a pixmap itself while disabled
    return;
  }
  // Disabled controls may fall below the contrast of text: they only have to look inactive.
  const QColor disabled = mix(color, windowOf(base), 0.45);
  // Starting from the widget's current palette keeps every role other than the three text roles as
  // it was. Active and Inactive get the same colour, so the tone does not change when the window
  // loses focus.
  QPalette palette = widget->palette();
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, color);
    palette.setColor(QPalette::Inactive, role, color);
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  widget->setPalette(palette);
}

void applySymbol(QAbstractButton* button, const QPalette& base) {
  const QVariant symbol = button->property(kSymbolProperty);
  if (!symbol.isValid()) return;
  const int size = button->property(kSymbolSizeProperty).toInt();
  // A toned button draws its pictogram in its tone, any other in the button's text colour.
  const QVariant toned = button->property(kToneProperty);
  const QColor color = toned.isValid() ? tone(Tone(toned.toInt()), base)
                                       : base.color(QPalette::Active, QPalette::ButtonText);
  // The disabled pictogram is the colour at 45% over the window, matching the dimming of toned
  // text.
  const QColor disabled = mix(color, windowOf(base), 0.45);
  QIcon icon;
  // Builds one pixmap per icon mode: Normal in the full colour and Disabled in the dimmed one.
  for (const auto& [group, mode] : {std::pair{QPalette::Active, QIcon::Normal},
                                    std::pair{QPalette::Disabled, QIcon::Disabled}}) {
    icon.addPixmap(
        symbolPixmap(Symbol(symbol.toInt()), group == QPalette::Active ? color : disabled, size),
        mode);
  }
  button->setIcon(icon);
}

// Parented by followPalette to the widget it watches, so the filter lives exactly as long as that
// widget.
class PaletteFollower : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::PaletteChange:
      case QEvent::ApplicationPaletteChange:
      case QEvent::StyleChange:
      case QEvent::ThemeChange:
        // Repaints from the watched widget's palette, which already holds the new colours when a
        // palette change arrives.
        if (auto* top = qobject_cast<QWidget*>(watched)) applyTones(top);
        break;
      default:
        break;
    }
    // Returns false so the event still reaches the widget and Qt's own handling runs as well.
    return false;
  }
};

}  // namespace

// Both colours are fixed sRGB values and only their opacity varies; text tones made from them
// still pass through readable.
QColor accent(double opacity) {
  return QColor::fromRgbF(0.04f, 0.60f, 0.52f, float(opacity));
}

QColor orange(double opacity) {
  return QColor::fromRgbF(0.95f, 0.52f, 0.0f, float(opacity));
}

bool isDark(const QPalette& palette) {
  // Qt lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
  return palette.color(QPalette::Window).lightness() < 128;
}

QColor cardBackground(const QPalette& palette) {
  // The card keeps its colour while its controls are disabled during a repair.
  QColor color = palette.color(QPalette::Active, QPalette::Base);
  // A dark card lets more of the window show through (0.65) than a light one (0.85).
  color.setAlphaF(isDark(palette) ? 0.65f : 0.85f);
  return color;
}

// Computes (L1 + 0.05) / (L2 + 0.05) with the lighter colour on top: white on black gives 1.05 /
// 0.05 = 21, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a) + 0.05;
  const double lb = luminance(b) + 0.05;
  return la > lb ? la / lb : lb / la;
}

QColor readable(const QColor& color, const QList<QColor>& backgrounds, double ratio) {
  // Gives the lowest ratio of a candidate against all the backgrounds, starting from the maximum
  // of 21.
  const auto worst = [&backgrounds](const QColor& candidate) {
    double lowest = 21;
    for (const QColor& background : backgrounds) {
      lowest = std::min(lowest, contrast(candidate, background));
    }
    return lowest;
  };
  double mean = 0;
  for (const QColor& background : backgrounds) mean += luminance(background);
  // The direction is chosen once, from the mean luminance: above 0.18 the backgrounds count as
  // light and the colour darkens. An empty list counts as light, but worst then stays 21, so the
  // colour comes back unchanged apart from its alpha.
  const bool lightBackground = backgrounds.isEmpty() || mean / backgrounds.size() > 0.18;
  float hue, saturation, lightness, alpha;
  color.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
  QColor candidate = color;
  // The result is opaque whatever alpha `color` had, since contrast is measured between opaque
  // colours.
  candidate.setAlphaF(1);
  // Lightness moves by small steps toward black or white; either end always reaches 4.5:1
  // against a light or a dark background respectively.
  for (int step = 0; step < 100 && worst(candidate) < ratio; ++step) {
    // A hundred steps of 0.01 span the whole lightness range. For example, lightness 0.40 on a
    // light window reaches 0 after 40 steps, and clamping holds it there if the ratio is still
    // short.
    lightness = std::clamp(lightness + (lightBackground ? -0.01f : 0.01f), 0.0f, 1.0f);
    candidate = QColor::fromHslF(hue, saturation, lightness);
  }
  return candidate;
}

QList<QColor> textBackgrounds(const QPalette& palette) {
  const QColor window = windowOf(palette);
  // Lists five surfaces, each translucent layer composed over the window so its contrast can be
  // measured: the window, the card, the two accent tints and the orange tint.
  return {window, over(cardBackground(palette), window), over(accent(0.07), window),
          over(accent(0.13), window), over(orange(0.08), window)};
}

// Secondary and tertiary start as the text colour at 68% and 45% over the window and then pass
// through readable; primary returns the palette's text colour unchecked.
QColor tone(Tone which, const QPalette& palette) {
  const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
  const QColor window = windowOf(palette);
  const QList<QColor> backgrounds = textBackgrounds(palette);
  switch (which) {
    case Tone::primary:
      return text;
    case Tone::secondary:
      return readable(mix(text, window, 0.68), backgrounds, kTextContrast);
    case Tone::tertiary:
      return readable(mix(text, window, 0.45), backgrounds, kTextContrast);
    case Tone::accent:
      return readable(accent(), backgrounds, kTextContrast);
    case Tone::orange:
      return readable(orange(), backgrounds, kTextContrast);
    case Tone::divider: {
      // The divider stays translucent and gets no contrast adjustment, since it is not text.
      QColor line = text;
      line.setAlphaF(0.125f);
      return line;
    }
  }
  // Reached only for a value outside the enum.
  return text;
}

QColor secondaryText(const QPalette& palette) {
  return tone(Tone::secondary, palette);
}

QColor tertiaryText(const QPalette& palette) {
  return tone(Tone::tertiary, palette);
}

// Storing the tone first lets every later palette change repaint it through applyTones.
void setTone(QWidget* widget, Tone which) {
  widget->setProperty(kToneProperty, int(which));
  // Labels inside a button would take the button's text role: name the role the tone sets.
  if (!qobject_cast<QAbstractButton*>(widget)) widget->setForegroundRole(QPalette::WindowText);
  applyTone(widget, basePalette(widget));
}

void setButtonSymbol(QAbstractButton* button, Symbol symbol, int size) {
  button->setProperty(kSymbolProperty, int(symbol));
  button->setProperty(kSymbolSizeProperty, size);
  applySymbol(button, basePalette(button));
}

// Uses `top`'s own palette as the base for every descendant; findChildren searches recursively,
// and `top` itself is not toned.
void applyTones(QWidget* top) {
  const QPalette base = top->palette();
  for (QWidget* widget : top->findChildren<QWidget*>()) {
    applyTone(widget, base);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) applySymbol(button, base);
  }
}

void followPalette(QWidget* top) {
  // Applies the tones once right away, so the current palette takes effect without waiting for a
  // change event.
  top->installEventFilter(new PaletteFollower(top));
  applyTones(top);
}

QFont::Weight emphasis(QFont::Weight weight) {
  // Normal and lighter weights never change. Heavier ones become at least Bold for ja, ko and any
  // zh code, so DemiBold turns into Bold there.
  if (weight <= QFont::Normal) return weight;
  const std::string code = L10n::languageCode();
  const bool ideographic = code == "ja" || code == "ko" || code.starts_with("zh");
  return ideographic ? std::max(weight, QFont::Bold) : weight;
}

QFont scaled(const QFont& base, double factor, QFont::Weight weight) {
  QFont font = base;
  // Keeps the base font's unit: point sizes are scaled in points, and pixel sizes are rounded to
  // the nearest pixel but never below 1, so 13 px × 0.88 = 11.44 becomes 11.
  if (base.pointSizeF() > 0)
    font.setPointSizeF(base.pointSizeF() * factor);
  else
    font.setPixelSize(qMax(1, int(base.pixelSize() * factor + 0.5)));
  font.setWeight(emphasis(weight));
  return font;
}

QFont caption(const QFont& base) {
  return scaled(base, 0.88);
}
QFont smallCaption(const QFont& base) {
  return scaled(base, 0.8);
}
QFont headline(const QFont& base) {
  return scaled(base, 1.0, QFont::DemiBold);
}
QFont title(const QFont& base) {
  return scaled(base, 1.4, QFont::DemiBold);
}

void makeLarge(QPushButton* button) {
  button->setMinimumHeight(34);
  // The width is the size hint at the time of the call plus 24, so it reflects the text the button
  // has then.
  button->setMinimumWidth(button->sizeHint().width() + 24);
}

}  // namespace clipsalve::Appearance
