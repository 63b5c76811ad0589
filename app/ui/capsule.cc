/*
 * Builds the header capsule from a horizontal row of a lock symbol and a smaller, accent-toned
 * label, with a fixed size taken from that content. Beneath the children it paints a faint accent
 * pill shape.
 */
#include "ui/capsule.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/appearance.h"
#include "ui/symbols.h"

namespace clipsalve {

Capsule::Capsule(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(6);
  row->addWidget(new SymbolLabel(Symbol::lockShield, Appearance::accent(), 14, this));
  auto* label = new QLabel(text, this);
  label->setFont(Appearance::scaled(font(), 0.85, QFont::Medium));
  Appearance::setTone(label, Appearance::Tone::accent);
  row->addWidget(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Capsule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // A radius of half the height gives fully round ends: a 30-pixel-high capsule gets 15-pixel
  // radii.
  shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  painter.fillPath(shape, Appearance::accent(0.09));
}

}  // namespace clipsalve
