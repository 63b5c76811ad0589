// The header of a section that opens and closes, with its disclosure arrow. Assistive
// technology reads it as an expandable button and hears whether the section is open.
#pragma once

#include <QToolButton>

namespace clipsalve {

class DisclosureButton : public QToolButton {
  Q_OBJECT

 public:
  DisclosureButton(const QString& title, QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);

 private:
  bool expanded_ = false;
};

}  // namespace clipsalve
