/*
 * Pairs a disclosure button with a content widget. Clicking the button flips the expanded flag,
 * which the button holds, and the content's visibility follows it.
 */
#include "ui/disclosure_section.h"

#include <QVBoxLayout>

#include "ui/disclosure_button.h"

namespace clipsalve {

DisclosureSection::DisclosureSection(const QString& title, const QFont& titleFont,
                                     Appearance::Tone titleTone, int spacing, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  toggle_ = new DisclosureButton(title, this);
  toggle_->setFont(titleFont);
  Appearance::setTone(toggle_, titleTone);
  connect(toggle_, &DisclosureButton::clicked, this, [this] { setExpanded(!isExpanded()); });
  layout->addWidget(toggle_);
  content_ = new QWidget(this);
  layout->addWidget(content_);
  // Starts hidden, matching the button's initial closed flag.
  content_->setVisible(false);
}

bool DisclosureSection::isExpanded() const {
  return toggle_->isExpanded();
}

void DisclosureSection::setExpanded(bool expanded) {
  // The flag lives in the button, so the content's visibility stays in step with it only when
  // changes go through this method.
  toggle_->setExpanded(expanded);
  content_->setVisible(expanded);
}

}  // namespace clipsalve
