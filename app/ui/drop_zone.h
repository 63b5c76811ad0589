// The drop zone of the main window: a large button with a dashed rounded border that takes one
// dropped video, or opens the chooser when clicked. It shows the chosen file's name and size.
#pragma once

#include <QAbstractButton>
#include <QUrl>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace clipsalve {

class ElidingLabel;
class SymbolLabel;

class DropZone : public QAbstractButton {
  Q_OBJECT

 public:
  explicit DropZone(QWidget* parent = nullptr);

  // Shows the damaged video (its name and size), or the invitation to drop one.
  void setInput(const std::optional<QUrl>& input);
  bool isTargeted() const { return targeted_; }
  // Decides on a drop: true to accept it. Called with the dropped URLs.
  void setDropHandler(std::function<bool(const QList<QUrl>&)> handler) {
    dropHandler_ = std::move(handler);
  }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setTargeted(bool targeted);

  bool targeted_ = false;
  std::function<bool(const QList<QUrl>&)> dropHandler_;
  SymbolLabel* icon_;
  QLabel* title_;
  ElidingLabel* name_;
  QLabel* subtitle_;
  QLabel* formats_;
};

// The file's size as the desktop's byte-count style writes it, zero when it cannot be read.
QString fileSizeText(const QUrl& file);

}  // namespace clipsalve
