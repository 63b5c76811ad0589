// The desktop's own choosers and file actions: Qt's file dialogs, the freedesktop file manager
// interface over D-Bus to show a file selected, and the default application to open one.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include "ui/desktop_actions.h"

class QWidget;

namespace clipsalve {

class SystemDesktop : public QObject, public DesktopActions {
  Q_OBJECT

 public:
  // `bus`: where the file manager is asked; the session bus by default.
  explicit SystemDesktop(QObject* parent = nullptr);
  explicit SystemDesktop(const QDBusConnection& bus, QObject* parent = nullptr);

  // The window the dialogs belong to.
  void setDialogParent(QWidget* parent) { dialogParent_ = parent; }

  ChooserAnswer chooseMovie(const QString& title) override;
  ChooserAnswer chooseFolder(const QString& title, const QString& confirmText,
                             const std::optional<QUrl>& start) override;
  // Asks the file manager (org.freedesktop.FileManager1 ShowItems) to show the file selected;
  // when no file manager answers, opens the folder that holds it.
  void reveal(const QUrl& file) override;
  bool open(const QUrl& target) override;

 private:
  QWidget* dialogParent_ = nullptr;
  QDBusConnection bus_;
};

}  // namespace clipsalve
