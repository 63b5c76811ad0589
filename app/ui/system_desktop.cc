#include "ui/system_desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>

namespace clipsalve {

SystemDesktop::SystemDesktop(QObject* parent)
    : SystemDesktop(QDBusConnection::sessionBus(), parent) {}

SystemDesktop::SystemDesktop(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

ChooserAnswer SystemDesktop::chooseMovie(const QString& title) {
  QFileDialog dialog(dialogParent_, title);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList patterns;
  for (const char* extension : {"mp4", "mov", "m4v", "h264", "264", "hevc", "h265", "265"}) {
    patterns << QStringLiteral("*.%1").arg(QLatin1String(extension))
             << QStringLiteral("*.%1").arg(QLatin1String(extension).toString().toUpper());
  }
  dialog.setNameFilter(
      QStringLiteral("MP4 · MOV · M4V · H.264 · H.265 (%1)").arg(patterns.join(' ')));
  if (dialog.exec() != QDialog::Accepted) return {};
  const QList<QUrl> urls = dialog.selectedUrls();
  return ChooserAnswer{true, urls.isEmpty() ? QUrl() : urls.first()};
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
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
  if (!bus_.isConnected()) {
    open(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
  // Asynchronous, so a slow or absent file manager never freezes the window.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, folder](QDBusPendingCallWatcher* w) {
            if (QDBusPendingReply<> reply = *w; reply.isError()) open(folder);
            w->deleteLater();
          });
}

bool SystemDesktop::open(const QUrl& target) {
  return QDesktopServices::openUrl(target);
}

}  // namespace clipsalve
