// The name of a file the repair made, as the result panel and the completion sheet show it:
// a long name wraps anywhere (names of drone clips have no spaces), on at most a few lines,
// so the suffix that tells which file was made ("_REPARE-2.MP4") always shows and the name
// never widens the window. A name too long even for those lines gives way in its middle and
// keeps its whole text in the tooltip. The name can be selected and copied as it stands.
#pragma once

#include <QTextEdit>

namespace clipsalve {

class FileNameView : public QTextEdit {
  Q_OBJECT

 public:
  FileNameView(int maxLines, Qt::Alignment alignment, QWidget* parent = nullptr);

  void setName(const QString& name);
  // The whole name, also when the view shows it shortened.
  const QString& name() const { return name_; }
  // What the view shows at its present width.
  QString shownText() const { return toPlainText(); }
  // The lines the shown text takes at the present width.
  int lineCount() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString fitted(int width) const;
  int linesOf(const QString& text, int width) const;
  void refit();

  int maxLines_;
  QString name_;
};

}  // namespace clipsalve
