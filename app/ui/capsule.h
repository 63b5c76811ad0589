// The capsule at the right of the window's header: a short label beside a lock on a faint
// accent background with fully rounded ends, telling that everything happens on this computer.
#pragma once

#include <QWidget>

namespace clipsalve {

class Capsule : public QWidget {
 public:
  Capsule(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace clipsalve
