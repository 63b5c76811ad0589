// A part of the window that opens and closes: a disclosure button as its header and, below it,
// the content it shows only while open, closed at first. The saving options and the processing
// details are such sections; each fills `content()` with its own layout.
#pragma once

#include <QWidget>

#include "ui/appearance.h"

namespace clipsalve {

class DisclosureButton;

class DisclosureSection : public QWidget {
 public:
  // `spacing`: between the header and the content.
  DisclosureSection(const QString& title, const QFont& titleFont, Appearance::Tone titleTone,
                    int spacing, QWidget* parent);

  DisclosureButton* toggle() const { return toggle_; }
  QWidget* content() const { return content_; }

  bool isExpanded() const;
  void setExpanded(bool expanded);

 private:
  DisclosureButton* toggle_;
  QWidget* content_;
};

}  // namespace clipsalve
