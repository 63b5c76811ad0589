#include "ui/appearance.h"

#include <QPushButton>
#include <QWidget>

namespace clipsalve::Appearance {

QColor accent(double opacity) {
  return QColor::fromRgbF(0.04f, 0.60f, 0.52f, float(opacity));
}

QColor orange(double opacity) {
  return QColor::fromRgbF(0.95f, 0.52f, 0.0f, float(opacity));
}

bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128;
}

QColor cardBackground(const QPalette& palette) {
  // The card keeps its colour while its controls are disabled during a repair.
  QColor color = palette.color(QPalette::Active, QPalette::Base);
  color.setAlphaF(isDark(palette) ? 0.65f : 0.85f);
  return color;
}

QColor secondaryText(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.68f);
  return color;
}

QColor tertiaryText(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.45f);
  return color;
}

QFont scaled(const QFont& base, double factor, QFont::Weight weight) {
  QFont font = base;
  if (base.pointSizeF() > 0)
    font.setPointSizeF(base.pointSizeF() * factor);
  else
    font.setPixelSize(qMax(1, int(base.pixelSize() * factor + 0.5)));
  font.setWeight(weight);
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
  button->setMinimumWidth(button->sizeHint().width() + 24);
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}  // namespace clipsalve::Appearance
