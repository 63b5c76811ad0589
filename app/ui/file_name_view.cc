/*
 * Shows a file name wrapped at any character on at most maxLines_ lines. refit() computes the
 * shown text with fitted() for the viewport's width and replaces the document's text only when it
 * differs, while heightForWidth() measures the same fitted text in a separate document, so layouts
 * can size the view without touching what it shows. setName, resizes and font changes all go
 * through refit(); setName and font changes also call updateGeometry so the layout asks again for
 * the height.
 */
#include "ui/file_name_view.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>

namespace clipsalve {

namespace {

QTextOption wrapping(Qt::Alignment alignment) {
  QTextOption option(alignment);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

}  // namespace

FileNameView::FileNameView(int maxLines, Qt::Alignment alignment, QWidget* parent)
    : QTextEdit(parent), maxLines_(maxLines) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Selecting with the mouse gives it the focus; the Tab key passes it by, as it does a label.
  setFocusPolicy(Qt::ClickFocus);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  document()->setDocumentMargin(0);
  document()->setDefaultTextOption(wrapping(alignment));
  setViewportMargins(0, 0, 0, 0);
  // The view is text on its card, not a field: the card shows through.
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  QPalette colors = palette();
  colors.setColor(QPalette::Base, Qt::transparent);
  setPalette(colors);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void FileNameView::setName(const QString& name) {
  name_ = name;
  refit();
  updateGeometry();
}

// Lays the text out with the document's own wrapping option and counts the lines; empty text still
// counts as one line, so an empty name takes one line's height.
int FileNameView::linesOf(const QString& text, int width) const {
  QTextLayout layout(text, font());
  layout.setTextOption(document()->defaultTextOption());
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width));
    ++lines;
  }
  layout.endLayout();
  return std::max(lines, 1);
}

QString FileNameView::fitted(int width) const {
  // Worked case for the shortening: at width 200 with 2 lines, room starts at 400 and shrinks by
  // 5% each pass (380, 361, …) until the middle-elided text fits the lines, or until room is no
  // longer above one line's width, where it stops whatever the count.
  if (linesOf(name_, width) <= maxLines_) return name_;
  // Too long even for all the lines: shorten the middle until it fits them.
  double room = double(width) * maxLines_;
  QString shown;
  do {
    room *= 0.95;
    shown = fontMetrics().elidedText(name_, Qt::ElideMiddle, int(room));
  } while (linesOf(shown, width) > maxLines_ && room > width);
  return shown;
}

int FileNameView::lineCount() const {
  return linesOf(toPlainText(), viewport()->width());
}

int FileNameView::heightForWidth(int width) const {
  QTextDocument measure;
  measure.setDefaultFont(font());
  measure.setDocumentMargin(0);
  measure.setDefaultTextOption(document()->defaultTextOption());
  measure.setPlainText(fitted(width));
  measure.setTextWidth(width);
  return int(std::ceil(measure.size().height()));
}

QSize FileNameView::sizeHint() const {
  // The height is measured at the present viewport width, but never narrower than 20 average
  // characters, which is also the width the hint asks for.
  const int width = std::max(viewport()->width(), fontMetrics().averageCharWidth() * 20);
  return QSize(fontMetrics().averageCharWidth() * 20, heightForWidth(width));
}

QSize FileNameView::minimumSizeHint() const {
  return QSize(fontMetrics().averageCharWidth() * 8, fontMetrics().lineSpacing());
}

void FileNameView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  refit();
}

void FileNameView::changeEvent(QEvent* event) {
  QTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    refit();
    updateGeometry();
  }
}

void FileNameView::refit() {
  const QString shown = fitted(viewport()->width());
  if (shown != toPlainText()) {
    // The option is kept and set again after setPlainText, so the wrapping and alignment chosen at
    // construction stay in force.
    const QTextOption option = document()->defaultTextOption();
    setPlainText(shown);
    document()->setDefaultTextOption(option);
  }
  setToolTip(shown == name_ ? QString() : name_);
}

}  // namespace clipsalve
