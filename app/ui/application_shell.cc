/*
 * Builds the application around one RepairModel and its MainWindow: ClipsalveApp creates both, the
 * menus and the single-instance socket, and AppDelegate is where files and quit requests reach the
 * model. Files that arrive before show() wait in the delegate and open once show() gives it the
 * model. A second launch connects to the first one's local socket with handOver and sends absolute
 * paths one per line; receiveConnection gathers them until the socket closes and passes them to
 * the delegate. Quitting during a repair asks the user first and cancels the repair only on
 * confirmation.
 */
#include "ui/application_shell.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTranslator>

#include "support/l10n.h"
#include "ui/main_window.h"
#include "ui/mnemonics.h"
#include "ui/result_card.h"
#include "ui/repair_model.h"
#include "ui/ui_text.h"

namespace clipsalve {

namespace fs = std::filesystem;

// ---- AppDelegate ----

RepairModel* AppDelegate::model() const {
  return model_.data();
}

// Opens the files that waited for a model and clears them; while the model is busy they stay
// pending.
void AppDelegate::setModel(RepairModel* model) {
  model_ = model;
  if (model && !pendingFiles_.isEmpty() && !model->isBusy()) {
    const QList<QUrl> files = pendingFiles_;
    pendingFiles_.clear();
    model->openUrls(files);
  }
}

// Paths are made absolute against the current directory. With a model they open at once unless a
// repair is running, in which case they are dropped. Without a model they replace, rather than add
// to, any files already waiting. Always returns true.
bool AppDelegate::openFiles(const QStringList& paths) {
  if (paths.isEmpty()) return true;
  QList<QUrl> files;
  for (const QString& path : paths) files << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  if (model_) {
    if (!model_->isBusy()) model_->openUrls(files);
  } else {
    pendingFiles_ = files;
  }
  return true;
}

// True when quitting may go ahead: at once when no repair is running, otherwise only after the
// user picks the stop button in a modal question whose default and Escape answer is to keep going.
bool AppDelegate::shouldTerminate() {
  if (!model_ || !model_->isBusy()) return true;
  QMessageBox alert(QApplication::activeWindow());
  alert.setObjectName(QStringLiteral("quitAlert"));
  alert.setIcon(QMessageBox::Warning);
  alert.setWindowTitle(QStringLiteral("Clipsalve"));
  alert.setText(uiText("Une réparation est en cours."));
  alert.setInformativeText(
      uiText("Quitter arrêtera la réparation. Votre vidéo d’origine sera conservée."));
  QPushButton* keepGoing =
      alert.addButton(uiText("Continuer la réparation"), QMessageBox::RejectRole);
  keepGoing->setObjectName(QStringLiteral("continueRepair"));
  QPushButton* stop = alert.addButton(uiText("Arrêter et quitter"), QMessageBox::AcceptRole);
  stop->setObjectName(QStringLiteral("stopAndQuit"));
  alert.setDefaultButton(keepGoing);
  alert.setEscapeButton(keepGoing);
  // The repair may end while the question waits for an answer. The question is moot then, and
  // the alert must not stay behind the completion sheet: it closes, and the window stays, so
  // the user sees how the repair ended before quitting.
  connect(model_.data(), &RepairModel::statusChanged, &alert, [this, &alert] {
    // done(Cancel) ends exec without the stop button being clicked, so the check below returns
    // false and the window stays open.
    if (!model_ || !model_->isBusy()) alert.done(QMessageBox::Cancel);
  });
  alert.exec();
  if (alert.clickedButton() != stop) return false;
  // The repair unwinds on its own; quitting does not wait for it.
  if (model_) model_->cancel();
  return true;
}

// ---- ClipsalveApp ----

ClipsalveApp::ClipsalveApp(QStringList arguments, BundleInfo info, DesktopActions* actions,
                           fs::path resourceDirectory, QObject* parent)
    : QObject(parent),
      arguments_(std::move(arguments)),
      info_(std::move(info)),
      actions_(actions),
      resourceDirectory_(std::move(resourceDirectory)),
      model_(std::make_unique<RepairModel>()),
      delegate_(new AppDelegate(this)) {
  // The model gets the desktop actions before the window is built on a reference to it.
  model_->setDesktopActions(actions_);
  window_ = std::make_unique<MainWindow>(*model_, info_);
  window_->setCloseGuard([this] { return delegate_->shouldTerminate(); });
  buildMenus();
  // Files named on the command line arrive like files opened from the file manager: before the
  // window is shown they wait for the model.
  delegate_->openFiles(fileArguments(arguments_));
}

// Destroys the window, which holds the model by reference, before the model.
ClipsalveApp::~ClipsalveApp() {
  window_.reset();
  model_.reset();
}

// Each action is paired with its untranslated source text through rememberKey before
// Mnemonics::assign runs on the bar.
void ClipsalveApp::buildMenus() {
  QMenuBar* bar = window_->menuBar();
  QMenu* file = bar->addMenu(uiText("Fichier"));
  Mnemonics::rememberKey(file->menuAction(), "Fichier");
  chooseVideo_ = file->addAction(uiText("Choisir une vidéo…"));
  Mnemonics::rememberKey(chooseVideo_, "Choisir une vidéo…");
  chooseVideo_->setObjectName(QStringLiteral("chooseVideoMenuItem"));
  chooseVideo_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(chooseVideo_, &QAction::triggered, model_.get(), &RepairModel::chooseInput);
  chooseFolder_ = file->addAction(uiText("Choisir un dossier…"));
  Mnemonics::rememberKey(chooseFolder_, "Choisir un dossier…");
  chooseFolder_->setObjectName(QStringLiteral("chooseFolderMenuItem"));
  chooseFolder_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  connect(chooseFolder_, &QAction::triggered, model_.get(), &RepairModel::chooseInputFolder);
  // Both choose actions are re-enabled or disabled on every status change, following whether a
  // repair is running.
  connect(model_.get(), &RepairModel::statusChanged, this, [this] {
    chooseVideo_->setEnabled(!model_->isBusy());
    chooseFolder_->setEnabled(!model_->isBusy());
  });
  file->addSeparator();
  QAction* quit = file->addAction(uiText("Quitter"));
  Mnemonics::rememberKey(quit, "Quitter");
  quit->setShortcut(QKeySequence::Quit);
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, window_.get(), &QWidget::close);

  // Without a global application menu the About item sits at the end of the Help menu.
  QMenu* help = bar->addMenu(uiText("Aide"));
  Mnemonics::rememberKey(help->menuAction(), "Aide");
  QAction* notices = help->addAction(uiText("Licences et outils intégrés"));
  Mnemonics::rememberKey(notices, "Licences et outils intégrés");
  notices->setObjectName(QStringLiteral("noticesMenuItem"));
  connect(notices, &QAction::triggered, this, &ClipsalveApp::openNotices);
  QAction* sources = help->addAction(uiText("Afficher les sources complètes…"));
  Mnemonics::rememberKey(sources, "Afficher les sources complètes…");
  sources->setObjectName(QStringLiteral("sourcesMenuItem"));
  connect(sources, &QAction::triggered, this, &ClipsalveApp::showSourceArchive);
  // The camera settings the user kept, read afresh each time the menu opens.
  savedSettings_ = help->addMenu(uiText("Réglages de caméra enregistrés"));
  savedSettings_->setObjectName(QStringLiteral("savedCameraSettingsMenu"));
  Mnemonics::rememberKey(savedSettings_->menuAction(), "Réglages de caméra enregistrés");
  connect(savedSettings_, &QMenu::aboutToShow, this, &ClipsalveApp::fillSavedSettings);
  // Filling the menu once now keeps it from being empty before its first aboutToShow.
  fillSavedSettings();
  help->addSeparator();
  QAction* about = help->addAction(uiText("À propos de Clipsalve"));
  Mnemonics::rememberKey(about, "À propos de Clipsalve");
  about->setObjectName(QStringLiteral("aboutMenuItem"));
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, &ClipsalveApp::showAbout);
  Mnemonics::assign(bar);
  // The window's buttons take letters the menu bar leaves free.
  Mnemonics::assign(window_.get());
}

// Rebuilds the menu from scratch on each call. No result and an empty list each show one disabled
// line, with different wording.
void ClipsalveApp::fillSavedSettings() {
  savedSettings_->clear();
  const std::optional<std::vector<RecoveryProfile>> profiles = model_->savedCameraSettings();
  if (!profiles || profiles->empty()) {
    QAction* none = savedSettings_->addAction(
        profiles ? uiText("Aucun réglage de caméra enregistré")
                 : uiText("Les réglages de caméra enregistrés sont illisibles"));
    none->setEnabled(false);
    return;
  }
  for (const RecoveryProfile& profile : *profiles) {
    // A profile without a display name is listed under its id, and the codec is upper-cased, so
    // "hevc" shows as HEVC.
    const std::string label = profile.displayName.empty() ? profile.id : profile.displayName;
    QString codec = QString::fromStdString(profile.codec).toUpper();
    QMenu* entry = savedSettings_->addMenu(
        uiText("%@ · %@ · %d × %d · %@ images/s", label, codec.toStdString(), profile.width,
               profile.height, formatDecimal(profile.nominalFrameRate, 3).toStdString()));
    entry->setObjectName(QString::fromStdString("savedCamera:" + profile.id));
    entry->setToolTip(QString::fromStdString(profile.id));
    QAction* forget = entry->addAction(uiText("Oublier ces réglages"));
    Mnemonics::rememberKey(forget, "Oublier ces réglages");
    forget->setObjectName(QStringLiteral("forgetCameraSettings"));
    // Copies the id into the lambda because `profile` belongs to a vector that is gone once this
    // call returns; after forgetting, the menu is rebuilt.
    const std::string id = profile.id;
    connect(forget, &QAction::triggered, this, [this, id] {
      model_->forgetCameraSettings(id);
      fillSavedSettings();
    });
    Mnemonics::assign(entry);
  }
  Mnemonics::assign(savedSettings_);
}

void ClipsalveApp::show() {
  window_->show();
  // Later calls only show the window; the work below runs on the first call alone.
  if (started_) return;
  started_ = true;
  // Handing the delegate its model here opens the files named on the command line or received
  // before the window appeared.
  delegate_->setModel(model_.get());
  // --input selects a file only when the model has no input at this point.
  if (const std::optional<QString> input = inputArgument(arguments_); input && !model_->input()) {
    model_->select(QUrl::fromLocalFile(QFileInfo(*input).absoluteFilePath()));
  }
  window_->raise();
  window_->activateWindow();
}

// Searching from index 1 means the program name is never taken as the option. A trailing --input
// gives nullopt: for {"clipsalve", "--input"}, at is 1 and 2 ≥ size 2.
std::optional<QString> ClipsalveApp::inputArgument(const QStringList& arguments) {
  const qsizetype at = arguments.indexOf(QStringLiteral("--input"), 1);
  if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
  return arguments.at(at + 1);
}

// Keeps bare arguments. Values of --input and --lang are skipped, other dash options are ignored,
// and everything after "--" is a file even if it starts with a dash: {"app", "--lang", "fr",
// "a.mp4", "-v", "--", "-b.mp4"} gives a.mp4 and -b.mp4.
QStringList ClipsalveApp::fileArguments(const QStringList& arguments) {
  QStringList files;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (argument == QLatin1String("--input") || argument == QLatin1String("--lang")) {
      ++i;  // the option's value
    } else if (argument == QLatin1String("--")) {
      files += arguments.mid(i + 1);
      break;
    } else if (!argument.startsWith(QLatin1Char('-'))) {
      files << argument;
    }
  }
  return files;
}

QString ClipsalveApp::aboutText(const BundleInfo& info) {
  const QString credits = uiText(
      "Réparation locale de vidéos DJI.\n"
      "Construit avec FFmpeg (Fabrice Bellard et les développeurs de FFmpeg) et un outil de "
      "reconstruction compatible avec untrunc (d’après le projet de Federico Ponchio).\n"
      "Licences, crédits et sources complètes : menu Aide.");
  return QStringLiteral("Clipsalve\n%1\n\n%2")
      .arg(uiText("Version %@ (%@)", info.shortVersion.toStdString(), info.build.toStdString()),
           credits);
}

void ClipsalveApp::showAbout() {
  QMessageBox about(window_.get());
  about.setObjectName(QStringLiteral("about"));
  about.setWindowTitle(uiText("À propos de Clipsalve"));
  // Plain text, so no character of the version or of a translation is read as markup.
  about.setTextFormat(Qt::PlainText);
  about.setText(aboutText(info_));
  about.setIconPixmap(window_->windowIcon().pixmap(64, 64));
  about.exec();
}

// A notices file in the interface language's .lproj folder wins. Otherwise the unlocalised path is
// returned without checking that it exists; an empty resource directory gives nullopt.
std::optional<fs::path> ClipsalveApp::noticesFile() const {
  if (resourceDirectory_.empty()) return std::nullopt;
  const fs::path localised =
      resourceDirectory_ / (L10n::languageCode() + ".lproj") / "ThirdPartyNotices.txt";
  std::error_code error;
  // The error_code overload keeps a missing folder or an unreadable path from throwing; any error
  // counts as not found.
  if (fs::is_regular_file(localised, error)) return localised;
  return resourceDirectory_ / "ThirdPartyNotices.txt";
}

void ClipsalveApp::openNotices() {
  if (const std::optional<fs::path> file = noticesFile(); file && actions_) {
    actions_->open(fileUrl(*file));
  }
}

std::optional<fs::path> ClipsalveApp::sourceArchive() const {
  if (resourceDirectory_.empty()) return std::nullopt;
  // The file name contains the short version, so the expected name changes with every version.
  return resourceDirectory_ / "SourceCode" /
         ("Clipsalve-" + info_.shortVersion.toStdString() + "-sources.zip");
}

void ClipsalveApp::showSourceArchive() {
  const std::optional<fs::path> archive = sourceArchive();
  if (!archive) return;
  std::error_code error;
  // A present archive is revealed through the desktop actions; without actions nothing happens.
  if (fs::is_regular_file(*archive, error)) {
    if (actions_) actions_->reveal(fileUrl(*archive));
    return;
  }
  // A build made outside a git checkout carries no archive; say so rather than stay silent.
  QMessageBox missing(window_.get());
  missing.setObjectName(QStringLiteral("sourcesMissing"));
  missing.setIcon(QMessageBox::Information);
  missing.setWindowTitle(QStringLiteral("Clipsalve"));
  missing.setText(uiText("L’archive des sources complètes est absente de cette installation."));
  missing.exec();
}

QString ClipsalveApp::serverName() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // Falls back to the temporary folder when Qt reports no runtime folder; listen and handOver both
  // use this same name.
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QDir(folder).filePath(QStringLiteral("clipsalve.socket"));
}

bool ClipsalveApp::listen(const QString& name) {
  server_ = new QLocalServer(this);
  // Only the current user may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    // A socket left behind by a window that crashed: nobody answered handOver, so take it.
    QLocalServer::removeServer(name);
    // Retries once after removing the stale name; a second failure returns false and leaves no
    // listener.
    if (!server_->listen(name)) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &ClipsalveApp::receiveConnection);
  return true;
}

// Drains every pending connection. Each socket collects its data in its own buffer, shared by the
// read and disconnect handlers, and the data is parsed only when the sender disconnects.
void ClipsalveApp::receiveConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Parenting the socket to the application frees an unfinished socket along with it;
    // deleteLater frees it earlier once it disconnects.
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    const auto read = [socket, buffer] { buffer->append(socket->readAll()); };
    connect(socket, &QLocalSocket::readyRead, this, read);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer, read] {
      read();
      socket->deleteLater();
      QStringList paths;
      // Takes one UTF-8 path per line and skips empty lines, including the one after the final
      // newline.
      for (const QByteArray& line : buffer->split('\n')) {
        if (!line.isEmpty()) paths << QString::fromUtf8(line);
      }
      delegate_->openFiles(paths);
      window_->show();
      window_->raise();
      window_->activateWindow();
    });
    // A sender that wrote and left before these connections were made will not signal disconnected
    // again, so the data is read and the handler run by hand.
    if (socket->state() != QLocalSocket::ConnectedState) {
      read();
      emit socket->disconnected();
    }
  }
}

// True once a running instance accepts the connection within one second. Each path goes out
// absolute and newline-terminated, so relative names resolve against the sender's working
// directory.
bool ClipsalveApp::handOver(const QString& name, const QStringList& paths) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(1000)) return false;
  QByteArray message;
  for (const QString& path : paths) message += QFileInfo(path).absoluteFilePath().toUtf8() + '\n';
  socket.write(message);
  socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  // Waits for the close only when it did not happen at once.
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return true;
}

void installQtTranslations(const std::string& languageCode) {
  // Maps the application's language codes to Qt's file names where they differ, so zh-Hans loads
  // qtbase_zh_CN and pt loads qtbase_pt_BR; any other code is used as it stands.
  static const std::pair<const char*, const char*> names[] = {
      {"pt", "pt_BR"}, {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}};
  QString name = QString::fromStdString(languageCode);
  for (const auto& [code, qt] : names) {
    if (languageCode == code) name = QLatin1String(qt);
  }
  // The translator is owned by the application object once installed. It is deleted at once when
  // no file loads, which leaves Qt's own strings untranslated.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qtbase_") + name,
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace clipsalve
