/*
 * Keeps the whole text apart from what is shown and elides it again in the middle whenever the
 * text, the width or the font changes. The tooltip carries the whole text only while the shown
 * text is shortened.
 */
#include "ui/eliding_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace clipsalve {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
  // An ignored width lets the layout give the label less than its text needs; elide() then fits
  // the text to whatever width it got.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextFormat(Qt::PlainText);
}

void ElidingLabel::setFullText(const QString& text) {
  fullText_ = text;
  elide();
}

QSize ElidingLabel::minimumSizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M…M")), fontMetrics().height());
}

QSize ElidingLabel::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(fullText_) + 2, fontMetrics().height());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidingLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidingLabel::elide() {
  // qMax keeps the width at least 1 while the label is still unsized at width 0.
  const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideMiddle, qMax(1, width()));
  setText(shown);
  setToolTip(shown == fullText_ ? QString() : fullText_);
}

}  // namespace clipsalve
