// The desktop's own choosers and file actions: Qt's file dialogs, the freedesktop file manager
// interface over D-Bus to show a file selected, and the default application to open one.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <memory>
#include <optional>

#include "ui/desktop_actions.h"
#include "ui/desktop_applications.h"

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
  QList<QUrl> chooseMovies(const QString& title) override;
  ChooserAnswer chooseFolder(const QString& title, const QString& confirmText,
                             const std::optional<QUrl>& start) override;
  // Asks the file manager (org.freedesktop.FileManager1 ShowItems) to show the file selected;
  // when no file manager answers, opens the folder that holds it; when nothing opens the
  // folder either, tells the user where the file is.
  void reveal(const QUrl& file) override;
  // A local folder is opened by the desktop's opener (xdg-open), whose answer is awaited
  // without blocking. A local file goes to the first application the desktop associates with
  // its type that starts, never this one (a video would come back as a video to repair); a
  // text that none opens is shown in a window of our own, a video that none plays is said so
  // with its place. Anything else goes to the desktop's default application.
  bool open(const QUrl& target) override;

  // The program that opens a folder; tests name another one.
  void setFolderOpener(const QString& program) { folderOpener_ = program; }
  // The desktop's associations; tests give their own.
  void setApplications(std::unique_ptr<DesktopApplications> applications) {
    applications_ = std::move(applications);
  }

 protected:
  // Says where `file` is, when neither a file manager nor the opener could show it.
  virtual void tellWhere(const QUrl& file);

 private:
  void showFolder(const QUrl& file);
  bool openFile(const QUrl& file);

  QWidget* dialogParent_ = nullptr;
  QDBusConnection bus_;
  QString folderOpener_ = QStringLiteral("xdg-open");
  std::unique_ptr<DesktopApplications> applications_ = systemApplications();
  // The file being revealed through its folder, to name it if the folder does not open.
  std::optional<QUrl> revealing_;
};

}  // namespace clipsalve
