// The program's entry: the application (one model, one window, the menus, the About dialog and
// the Help resources) and its delegate, which takes the files the desktop asks it to open and
// guards quitting while a repair runs. A second launch hands its file to the running window
// over a local socket and exits.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <optional>

#include "ui/bundle_info.h"

class QAction;
class QLocalServer;
class QMenu;

namespace clipsalve {

class DesktopActions;
class MainWindow;
class RepairModel;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const QList<QUrl>& pendingFiles() const { return pendingFiles_; }
  RepairModel* model() const;
  // Gives the delegate the model; a file parked before hands itself over now, unless a
  // repair runs.
  void setModel(RepairModel* model);
  // Files the desktop asks the application to open: one video, or several (or folders) as a
  // list; none while a repair runs. Always answered as handled.
  bool openFiles(const QStringList& paths);
  // Whether the application may quit now; during a repair the user is asked first, and
  // "Arrêter et quitter" stops the repair.
  bool shouldTerminate();

 private:
  QList<QUrl> pendingFiles_;
  QPointer<RepairModel> model_;
};

class ClipsalveApp : public QObject {
  Q_OBJECT

 public:
  // `arguments` as the program received them (the first is the program); `actions` supplies
  // the choosers and file actions (not owned).
  ClipsalveApp(QStringList arguments, BundleInfo info, DesktopActions* actions,
               std::filesystem::path resourceDirectory, QObject* parent = nullptr);
  ~ClipsalveApp() override;

  RepairModel& model() const { return *model_; }
  MainWindow& window() const { return *window_; }
  AppDelegate& delegate() const { return *delegate_; }
  QAction* chooseVideoAction() const { return chooseVideo_; }
  QAction* chooseFolderAction() const { return chooseFolder_; }
  // Help → the saved camera settings, each with its entry to forget it.
  QMenu* savedSettingsMenu() const { return savedSettings_; }
  // Lists the saved settings afresh in their menu.
  void fillSavedSettings();

  // Shows the window and runs the start-up steps: the delegate gets the model, --input
  // preselects a file, the window comes to the front.
  void show();

  void showAbout();
  // The notices file to open: the interface language's, else the resource root's; none
  // without a resource directory.
  std::optional<std::filesystem::path> noticesFile() const;
  void openNotices();
  // The source archive of this version; it may not exist.
  std::optional<std::filesystem::path> sourceArchive() const;
  void showSourceArchive();

  // The about text: name, version and build, and the credits.
  static QString aboutText(const BundleInfo& info);
  // The file named by the first "--input" that has a following argument, else none.
  static std::optional<QString> inputArgument(const QStringList& arguments);
  // The files named on the command line besides the options.
  static QStringList fileArguments(const QStringList& arguments);

  // Single instance: the socket path of this user's running window.
  static QString serverName();
  // Listens for later launches; false when the socket cannot be made.
  bool listen(const QString& name);
  // From a second launch: hands `paths` (absolute) to a running window. False when none runs.
  static bool handOver(const QString& name, const QStringList& paths);

 private:
  void buildMenus();
  void receiveConnection();

  QStringList arguments_;
  BundleInfo info_;
  DesktopActions* actions_;
  std::filesystem::path resourceDirectory_;
  std::unique_ptr<RepairModel> model_;
  std::unique_ptr<MainWindow> window_;
  AppDelegate* delegate_;
  QMenu* savedSettings_ = nullptr;
  QAction* chooseVideo_ = nullptr;
  QAction* chooseFolder_ = nullptr;
  QLocalServer* server_ = nullptr;
  bool started_ = false;
};

// Loads Qt's own translations (dialogs, message boxes) for the interface language.
void installQtTranslations(const std::string& languageCode);

}  // namespace clipsalve
