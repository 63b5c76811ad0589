/*
 * Draws the application badge as a fixed 60 × 60 widget, handing its whole area and the accent
 * colour to paintApplicationBadge on each paint.
 */
#include "ui/application_badge.h"

#include <QPainter>

#include "ui/appearance.h"
#include "ui/symbols.h"

namespace clipsalve {

ApplicationBadge::ApplicationBadge(QWidget* parent) : QWidget(parent) {
  setFixedSize(60, 60);
}

void ApplicationBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintApplicationBadge(painter, QRectF(0, 0, 60, 60), Appearance::accent());
}

}  // namespace clipsalve
