/*
 * Paints a rounded rectangle over the whole widget, asking the stored Fill for its colour from the
 * current palette at each paint.
 */
#include "ui/card.h"

#include <QPainter>
#include <QPainterPath>

namespace clipsalve {

namespace {

constexpr qreal kCornerRadius = 14;

}  // namespace

Card::Card(Fill fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, fill_(palette()));
}

}  // namespace clipsalve
