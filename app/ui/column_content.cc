/*
 * Keeps the width of the default minimum size hint and reports a minimum height of zero.
 */
#include "ui/column_content.h"

namespace clipsalve {

QSize ColumnContent::minimumSizeHint() const {
  return {QWidget::minimumSizeHint().width(), 0};
}

}  // namespace clipsalve
