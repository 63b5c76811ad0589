#include "ui/announcement.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace clipsalve {

namespace {

constexpr const char* kRoleProperty = "clipsalveAccessibleRole";

AnnouncementListener& listener() {
  static AnnouncementListener instance;
  return instance;
}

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

void setAnnouncementListener(AnnouncementListener listen) {
  listener() = std::move(listen);
}

void announce(QWidget* region, const QString& text, Announcement kind) {
  if (listener()) listener()(region, text, kind);
  // Qt tells of a new name itself; an unchanged one is told again all the same, since the same
  // failure twice in a row is news twice.
  const bool same = region->accessibleName() == text;
  region->setAccessibleName(text);
  if (same) {
    QAccessibleEvent name(region, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
  }
  if (kind == Announcement::alert) {
    QAccessibleEvent alert(region, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

}  // namespace clipsalve
