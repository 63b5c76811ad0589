// Showing a file in the file manager: the freedesktop FileManager1 interface on a private
// D-Bus session, and the fallback to opening the folder when no file manager answers.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include "ui/system_desktop.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

using testing_support::waitUntil;

// Stands in for the desktop's file manager.
class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// Records the folders the fallback opens instead of launching an application.
class RecordingDesktop : public SystemDesktop {
 public:
  using SystemDesktop::SystemDesktop;
  bool open(const QUrl& target) override {
    opened.push_back(target);
    return true;
  }
  std::vector<QUrl> opened;
};

TEST(SystemDesktop, RevealAsksTheFileManagerAndFallsBackToTheFolder) {
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  QProcess bus;
  bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.waitForStarted());
  ASSERT_TRUE(waitUntil([&] { return bus.canReadLine(); }, 5000));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();

  {
    QDBusConnection connection = QDBusConnection::connectToBus(address, "clipsalve-test");
    ASSERT_TRUE(connection.isConnected());
    FileManager manager;
    ASSERT_TRUE(connection.registerObject("/org/freedesktop/FileManager1", &manager,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService("org.freedesktop.FileManager1"));

    RecordingDesktop desktop(connection);
    const QUrl file = QUrl::fromLocalFile("/exports/clip REPARE.MP4");
    desktop.reveal(file);
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }, 5000));
    EXPECT_EQ(manager.shown, QStringList{"file:///exports/clip%20REPARE.MP4"});
    EXPECT_TRUE(desktop.opened.empty());

    connection.unregisterService("org.freedesktop.FileManager1");
    desktop.reveal(file);
    ASSERT_TRUE(waitUntil([&] { return !desktop.opened.empty(); }, 5000));
    EXPECT_EQ(desktop.opened, std::vector<QUrl>{QUrl::fromLocalFile("/exports")});
    EXPECT_EQ(manager.shown.size(), 1);
  }
  QDBusConnection::disconnectFromBus("clipsalve-test");
  bus.terminate();
  bus.waitForFinished(3000);
}

// Records where the user would be told the file is, instead of opening a message.
class TellingDesktop : public SystemDesktop {
 public:
  using SystemDesktop::SystemDesktop;
  std::vector<QUrl> told;

 protected:
  void tellWhere(const QUrl& file) override { told.push_back(file); }
};

// With no file manager on the bus, the folder opener is tried; when it fails or is missing, the
// user is told where the file is rather than nothing happening at all.
TEST(SystemDesktop, WhenNothingShowsTheFileTheUserIsToldWhereItIs) {
  fixtures::TemporaryFolder folder{"clipsalve-ui-reveal"};
  const QUrl file =
      QUrl::fromLocalFile(QString::fromStdString((folder / "clip_REPARE.MP4").string()));
  struct Case {
    const char* opener;
    bool told;
  };
  for (const Case& c :
       {Case{"true", false}, Case{"false", true}, Case{"/nonexistent/xdg-open", true}}) {
    SCOPED_TRACE(c.opener);
    TellingDesktop desktop(QDBusConnection(QStringLiteral("no-bus")));
    desktop.setFolderOpener(QStandardPaths::findExecutable(c.opener).isEmpty()
                                ? QString::fromLatin1(c.opener)
                                : QStandardPaths::findExecutable(c.opener));
    desktop.reveal(file);
    // The opener's end is awaited, whichever way it ends; then it goes.
    QPointer<QProcess> opener = desktop.findChild<QProcess*>();
    ASSERT_TRUE(waitUntil([&] { return opener.isNull(); }, 10000));
    EXPECT_EQ(desktop.told, c.told ? std::vector<QUrl>{file} : std::vector<QUrl>{});
  }
}

}  // namespace
}  // namespace clipsalve

#include "system_desktop_test.moc"
