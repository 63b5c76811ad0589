// A one-line label for names and paths that come from the user's files: when the text is wider
// than the label, its middle gives way to an ellipsis, so a long name never widens the window
// or gets cut at its end (where the extension is). The tooltip keeps the whole text.
#pragma once

#include <QLabel>

namespace clipsalve {

class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();
  QString fullText_;
};

}  // namespace clipsalve
