#include "ui/focus_ring.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>

namespace clipsalve {

FocusRing::FocusRing(QWidget* window) : QObject(window), window_(window) {
  setObjectName(QStringLiteral("focusRing"));
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* now) { follow(now); });
}

QColor FocusRing::color(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::WindowText);
}

void FocusRing::follow(QWidget* now) {
  // A scrolling area whose viewport holds the focus for its items is ringed as a whole; the
  // window itself, or a widget of another window, is not.
  const bool ringed = now && now != window_ && now->window() == window_ &&
                      (now->focusPolicy() & Qt::TabFocus);
  QWidget* next = ringed ? now : nullptr;
  if (next == target_) return;
  if (target_) {
    target_->removeEventFilter(this);
    target_->update();
  }
  target_ = next;
  if (target_) {
    target_->installEventFilter(this);
    target_->update();
  }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint || painting_ || watched != target_) return false;
  // The control paints itself first; the ring goes over its edge.
  painting_ = true;
  QApplication::sendEvent(watched, event);
  painting_ = false;
  QPainter painter(target_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color(window_->palette()), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(target_->rect()).adjusted(1, 1, -1, -1), 7, 7);
  return true;
}

}  // namespace clipsalve
