#include "ui/announcement.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace clipsalve {

namespace {

constexpr const char* kRoleProperty = "clipsalveAccessibleRole";

QAccessibleInterface* regionInterface(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  const QVariant role = widget->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
}

}  // namespace

void setAccessibleRegion(QWidget* region, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(&regionInterface);
    return true;
  }();
  (void)installed;
  region->setProperty(kRoleProperty, int(role));
}

void announce(QWidget* region, const QString& text, Announcement kind) {
  region->setAccessibleName(text);  // a change of name is announced by Qt itself
  if (!QAccessible::isActive()) return;
  // An unchanged name sends no event; the news is told again all the same (the same failure
  // twice in a row is news twice).
  QAccessibleEvent name(region, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&name);
  if (kind == Announcement::alert) {
    QAccessibleEvent alert(region, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

}  // namespace clipsalve
