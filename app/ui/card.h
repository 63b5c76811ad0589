// A rounded card behind a group of controls: the window's reference row, progress and failure
// cards, and the completion sheet's card around the new file's name. Its fill is worked out
// from the palette at every paint, so a card in the controls' colour follows a theme change.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>
#include <functional>

namespace clipsalve {

class Card : public QWidget {
 public:
  using Fill = std::function<QColor(const QPalette&)>;

  Card(Fill fill, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Fill fill_;
};

}  // namespace clipsalve
