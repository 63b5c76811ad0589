// The 60 × 60 badge at the left of the window's header: the white camera on the accent
// gradient, the same drawing as the application's icon.
#pragma once

#include <QWidget>

namespace clipsalve {

class ApplicationBadge : public QWidget {
 public:
  explicit ApplicationBadge(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace clipsalve
