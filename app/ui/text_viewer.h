// A window of our own that shows a text file (a repair's report, the licences) where no
// application of the desktop opens text: read-only, selectable, closed by Escape or its button.
#pragma once

#include <QDialog>
#include <QUrl>

namespace clipsalve {

class TextViewer : public QDialog {
  Q_OBJECT

 public:
  // Shows the text of `file` (read as UTF-8, with its path above it), or says it cannot be read.
  TextViewer(const QUrl& file, QWidget* parent = nullptr);
};

}  // namespace clipsalve
