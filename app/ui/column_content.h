// The content of the window's scrolling column. Its height is the one its wrapped texts take
// at the column's width: the minimum the layout works out at its narrowest, where every text
// wraps most, would stretch the column past its content and scroll into empty space.
#pragma once

#include <QWidget>

namespace clipsalve {

class ColumnContent : public QWidget {
 public:
  using QWidget::QWidget;

  QSize minimumSizeHint() const override;
};

}  // namespace clipsalve
