// What a screen reader hears of a repair: the window's status parts are regions with an
// accessible role (a status, an alert, a notification), and every change of what they say is
// announced to assistive technology, since a sighted user sees it change but a blind user has
// the focus elsewhere, on the button that started the repair.
#pragma once

#include <QAccessible>
#include <QString>
#include <functional>

class QWidget;

namespace clipsalve {

enum class Announcement {
  polite,  // news that can wait its turn: a stage of the repair, its end
  alert,   // news that interrupts: a failure
};

// Gives a container its accessible role; called once, before anything asks for its
// accessible interface.
void setAccessibleRegion(QWidget* region, QAccessible::Role role);
// Names `region` with `text` and tells assistive technology about it at once.
void announce(QWidget* region, const QString& text, Announcement kind);

// Hears every announcement as well, for a program that has no accessibility bus to listen on
// (the offscreen tests); an empty function stops it.
using AnnouncementListener = std::function<void(QWidget*, const QString&, Announcement)>;
void setAnnouncementListener(AnnouncementListener listener);

}  // namespace clipsalve
