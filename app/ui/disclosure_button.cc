/*
 * Provides a tool button whose arrow shows whether a section is open, and whose accessible
 * interface reports it as an expandable button. A factory installed on the first construction
 * supplies that interface for objects of this class. setExpanded sets the arrow and notifies
 * assistive technology only when the flag actually changes.
 */
#include "ui/disclosure_button.h"

#include <QAccessibleWidget>

namespace clipsalve {

namespace {

class DisclosureAccessible : public QAccessibleWidget {
 public:
  explicit DisclosureAccessible(DisclosureButton* button)
      : QAccessibleWidget(button, QAccessible::Button) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = button()->isExpanded();
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      // Without an accessible name, the button's text is used with its mnemonic ampersands
      // removed, so "&Options" reads "Options".
      return name.isEmpty() ? QString(button()->text()).remove(QLatin1Char('&')) : name;
    }
    return QAccessibleWidget::text(kind);
  }
  QStringList actionNames() const override {
    // The press action comes first, ahead of the base class's actions.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == pressAction()) {
      button()->click();
    } else {
      QAccessibleWidget::doAction(action);
    }
  }

 private:
  DisclosureButton* button() const { return static_cast<DisclosureButton*>(widget()); }
};

QAccessibleInterface* disclosureInterface(const QString& className, QObject* object) {
  // The factory answers only for this class's qualified name; for any other class it returns
  // nullptr.
  if (className != QLatin1String("clipsalve::DisclosureButton")) return nullptr;
  return new DisclosureAccessible(static_cast<DisclosureButton*>(object));
}

}  // namespace

DisclosureButton::DisclosureButton(const QString& title, QWidget* parent) : QToolButton(parent) {
  // The function-local static installs the factory once, on the first construction, however many
  // buttons are built later.
  static const bool installed = [] {
    QAccessible::installFactory(&disclosureInterface);
    return true;
  }();
  (void)installed;
  setText(title);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setArrowType(Qt::RightArrow);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void DisclosureButton::setExpanded(bool expanded) {
  const bool changed = expanded != expanded_;
  expanded_ = expanded;
  setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  // The arrow is always set, but the state-change event is sent only when the flag differs from
  // before.
  if (!changed) return;
  QAccessible::State states;
  // Marks expanded as the state that changed; the new value is read back through state().
  states.expanded = true;
  QAccessibleStateChangeEvent event(this, states);
  QAccessible::updateAccessibility(&event);
}

}  // namespace clipsalve
