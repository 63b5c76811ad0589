// The ring around the control that has the keyboard focus, in the window's text colour: it
// stands out at 3:1 at least from the window around it and from every fill of the controls,
// light or dark, where the style's own mark may not. It is painted over the control's own
// edge, so no parent ever clips it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace clipsalve {

class FocusRing : public QObject {
 public:
  // Follows the focus within `window`, which owns it.
  explicit FocusRing(QWidget* window);

  // The ring's colour in the window's palette.
  static QColor color(const QPalette& palette);
  // The control ringed now, if any.
  QWidget* widget() const { return target_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(QWidget* now);

  QWidget* window_;
  QPointer<QWidget> target_;
  bool painting_ = false;
};

}  // namespace clipsalve
