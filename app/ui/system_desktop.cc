/*
 * Carries out the window's file actions on the desktop: modal Qt file dialogs for choosing videos
 * and folders, showing a file in the file manager, and opening files, folders and links. reveal
 * asks the file manager over D-Bus and falls back to showFolder, which in turn falls back to
 * tellWhere. open sends local files to openFile and local folders to an external opener process
 * whose exit is watched. revealing_ is set only around showFolder's call to open, so a failing
 * opener names the file being revealed rather than its folder.
 */
#include "ui/system_desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMimeType>
#include <QProcess>

#include "ui/text_viewer.h"
#include "ui/ui_text.h"

namespace clipsalve {

// The one-argument form uses the session bus.
SystemDesktop::SystemDesktop(QObject* parent)
    : SystemDesktop(QDBusConnection::sessionBus(), parent) {}

SystemDesktop::SystemDesktop(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

namespace {

// The open-file dialog for videos of the accepted kinds, in either case.
void offerMovies(QFileDialog& dialog, QFileDialog::FileMode mode) {
  dialog.setFileMode(mode);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList patterns;
  // Each extension is listed in lower and upper case, for example *.mp4 *.MP4.
  for (const char* extension : {"mp4", "mov", "m4v", "h264", "264", "avc", "hevc", "h265", "265"}) {
    patterns << QStringLiteral("*.%1").arg(QLatin1String(extension))
             << QStringLiteral("*.%1").arg(QLatin1String(extension).toString().toUpper());
  }
  dialog.setNameFilter(
      QStringLiteral("MP4 · MOV · M4V · H.264 · H.265 (%1)").arg(patterns.join(' ')));
}

}  // namespace

ChooserAnswer SystemDesktop::chooseMovie(const QString& title) {
  QFileDialog dialog(dialogParent_, title);
  offerMovies(dialog, QFileDialog::ExistingFile);
  // A cancelled dialog gives a value-initialised answer; an accepted one with no URL still gives
  // true with an empty QUrl.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QList<QUrl> urls = dialog.selectedUrls();
  return ChooserAnswer{true, urls.isEmpty() ? QUrl() : urls.first()};
}

QList<QUrl> SystemDesktop::chooseMovies(const QString& title) {
  QFileDialog dialog(dialogParent_, title);
  offerMovies(dialog, QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedUrls();
}

ChooserAnswer SystemDesktop::chooseFolder(const QString& title, const QString& confirmText,
                                          const std::optional<QUrl>& start) {
  QFileDialog dialog(dialogParent_, title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, confirmText);
  if (start) dialog.setDirectoryUrl(*start);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QList<QUrl> urls = dialog.selectedUrls();
  return ChooserAnswer{true, urls.isEmpty() ? QUrl() : urls.first()};
}

void SystemDesktop::reveal(const QUrl& file) {
  // With no bus connection there is no file manager to ask, so the folder is opened at once.
  if (!bus_.isConnected()) {
    showFolder(file);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup id: here one fully encoded file and an empty id.
  call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
  // Asynchronous, so a slow or absent file manager never freezes the window.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
  // Any error reply, including the five-second timeout or no service answering, falls back to the
  // folder. The watcher is owned by this object and deleted once the answer is in.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, file](QDBusPendingCallWatcher* w) {
            if (QDBusPendingReply<> reply = *w; reply.isError()) showFolder(file);
            w->deleteLater();
          });
}

void SystemDesktop::showFolder(const QUrl& file) {
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
  // Read by open while it starts the opener; the opener's handlers copy it, so resetting it right
  // after is harmless.
  revealing_ = file;
  if (!open(folder)) tellWhere(file);
  revealing_.reset();
}

bool SystemDesktop::openFile(const QUrl& file) {
  // The type chooses which associated applications are tried and whether the text viewer or a
  // message follows.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(file.toLocalFile());
  const std::filesystem::path path(file.toLocalFile().toStdString());
  for (const std::string& id : applications_->forType(type.name().toStdString())) {
    // This program's own entry is skipped; otherwise the first application that launches wins.
    if (id == "clipsalve.desktop") continue;
    if (applications_->launch(id, path)) return true;
  }
  if (type.inherits(QStringLiteral("text/plain"))) {
    // The viewer deletes itself on close, so nothing keeps it.
    auto* viewer = new TextViewer(file, dialogParent_);
    viewer->open();
    return true;
  }
  // Non-modal and deleted on close; the path is selectable so the user can copy it. false tells
  // the caller nothing opened the file.
  auto* message = new QMessageBox(dialogParent_);
  message->setObjectName(QStringLiteral("openFailed"));
  message->setAttribute(Qt::WA_DeleteOnClose);
  message->setIcon(QMessageBox::Information);
  message->setWindowTitle(QStringLiteral("Clipsalve"));
  message->setText(type.name().startsWith(QLatin1String("video/"))
                       ? uiText("Aucun lecteur vidéo n’est installé pour lire cette vidéo.")
                       : uiText("Aucune application n’est installée pour ouvrir ce fichier."));
  message->setInformativeText(
      uiText("Il se trouve ici :\n%@", QDir::toNativeSeparators(file.toLocalFile()).toStdString()));
  message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  message->open();
  return false;
}

bool SystemDesktop::open(const QUrl& target) {
  // Local files go to openFile and non-local URLs to the desktop's default handler; only local
  // folders reach the opener below.
  if (target.isLocalFile() && !QFileInfo(target.toLocalFile()).isDir()) return openFile(target);
  if (!target.isLocalFile()) return QDesktopServices::openUrl(target);
  // The opener starts even where no application opens folders, and then fails after a
  // moment: its exit status is the only answer there is.
  const QUrl named = revealing_.value_or(target);
  auto* opener = new QProcess(this);
  opener->setProgram(folderOpener_);
  opener->setArguments({target.toLocalFile()});
  // The opener's output is discarded; only its exit status is used.
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  connect(opener, &QProcess::finished, this,
          [this, opener, named](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || code != 0) tellWhere(named);
            opener->deleteLater();
          });
  // Only a failed start is handled here: Qt emits no finished signal for it, while a crash also
  // reaches finished, so handling it here as well would show the message twice.
  connect(opener, &QProcess::errorOccurred, this,
          [this, opener, named](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            tellWhere(named);
            opener->deleteLater();
          });
  opener->start();
  // true means the opener started, not that the folder opened.
  return true;
}

// A non-modal box deleted on close, with selectable text so the path can be copied.
void SystemDesktop::tellWhere(const QUrl& file) {
  auto* message = new QMessageBox(dialogParent_);
  message->setObjectName(QStringLiteral("revealFailed"));
  message->setAttribute(Qt::WA_DeleteOnClose);
  message->setIcon(QMessageBox::Information);
  message->setWindowTitle(QStringLiteral("Clipsalve"));
  message->setText(uiText("Aucun gestionnaire de fichiers n’a pu afficher le fichier."));
  message->setInformativeText(
      uiText("Il se trouve ici :\n%@", QDir::toNativeSeparators(file.toLocalFile()).toStdString()));
  message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  message->open();
}

}  // namespace clipsalve
