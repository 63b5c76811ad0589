// Showing a file in the file manager: the freedesktop FileManager1 interface on a private
// D-Bus session, and the fallback to opening the folder when no file manager answers.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QProcess>
#include <QDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <map>
#include <set>

#include "ui/system_desktop.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

using testing_support::waitUntil;
namespace fs = std::filesystem;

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


// The desktop's associations as a test gives them, recording what is started.
class ScriptedApplications : public DesktopApplications {
 public:
  std::map<std::string, std::vector<std::string>> types;
  std::set<std::string> broken;  // entries that fail to start
  std::vector<std::pair<std::string, std::filesystem::path>> launched;

  std::vector<std::string> forType(const std::string& mimeType) override {
    return types[mimeType];
  }
  bool launch(const std::string& id, const std::filesystem::path& file) override {
    if (broken.contains(id)) return false;
    launched.emplace_back(id, file);
    return true;
  }
};

// A video never opens in this application again, a text that nothing opens shows in a window
// of ours, and a video that nothing plays is said so with its place.
TEST(SystemDesktop, FilesOpenElsewhereThanHereOrAreShownOrToldPlainly) {
  fixtures::TemporaryFolder folder{"clipsalve-ui-open"};
  const fs::path video = folder / "clip_REPARE.MP4";
  const fs::path report = folder / "clip_REPARE_rapport.txt";
  fixtures::writeFile(video, std::vector<std::uint8_t>(64));
  const std::string words = "Rapport de réparation\nImages : 25\n";
  fixtures::writeFile(report, std::vector<std::uint8_t>(words.begin(), words.end()));
  QWidget parent;
  const auto dialogs = [&parent](const char* name) {
    return parent.findChildren<QDialog*>(QLatin1String(name));
  };

  struct Case {
    const char* name;
    fs::path file;
    std::vector<std::string> handlers;
    std::set<std::string> broken;
    std::optional<std::string> started;
    const char* dialog;  // shown when nothing starts
  };
  const Case cases[] = {
      {"a player after this one", video, {"clipsalve.desktop", "vlc.desktop"}, {}, "vlc.desktop",
       nullptr},
      {"this one alone", video, {"clipsalve.desktop"}, {}, std::nullopt, "openFailed"},
      {"a player that does not start", video, {"mpv.desktop"}, {"mpv.desktop"}, std::nullopt,
       "openFailed"},
      {"a text editor", report, {"org.gnome.TextEditor.desktop"}, {},
       "org.gnome.TextEditor.desktop", nullptr},
      {"no text editor", report, {}, {}, std::nullopt, "textViewer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (QDialog* old : parent.findChildren<QDialog*>()) delete old;
    SystemDesktop desktop(QDBusConnection(QStringLiteral("no-bus")));
    desktop.setDialogParent(&parent);
    auto applications = std::make_unique<ScriptedApplications>();
    ScriptedApplications& scripted = *applications;
    const std::string type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(c.file.string())).name().toStdString();
    scripted.types[type] = c.handlers;
    scripted.broken = c.broken;
    desktop.setApplications(std::move(applications));

    const bool opened = desktop.open(QUrl::fromLocalFile(QString::fromStdString(c.file.string())));
    if (c.started) {
      EXPECT_TRUE(opened);
      ASSERT_EQ(scripted.launched.size(), 1u);
      EXPECT_EQ(scripted.launched[0].first, *c.started);
      EXPECT_EQ(scripted.launched[0].second, c.file);
      EXPECT_TRUE(parent.findChildren<QDialog*>().isEmpty());
      continue;
    }
    EXPECT_TRUE(scripted.launched.empty());
    ASSERT_EQ(dialogs(c.dialog).size(), 1);
    if (std::string(c.dialog) == "textViewer") {
      auto* text = dialogs(c.dialog)[0]->findChild<QPlainTextEdit*>("textViewerText");
      ASSERT_TRUE(text);
      EXPECT_EQ(text->toPlainText(), QString::fromStdString(words));
    } else {
      auto* box = qobject_cast<QMessageBox*>(dialogs(c.dialog)[0]);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->text(), "Aucun lecteur vidéo n’est installé pour lire cette vidéo.");
      EXPECT_TRUE(box->informativeText().contains(QString::fromStdString(video.string())));
    }
  }
}

// The desktop's own associations answer for a type nobody opens, without failing.
TEST(SystemDesktop, TheDesktopsAssociationsAreRead) {
  EXPECT_TRUE(systemApplications()->forType("application/x-clipsalve-nothing").empty());
  EXPECT_FALSE(systemApplications()->launch("clipsalve-nothing.desktop", "/nowhere"));
}

}  // namespace
}  // namespace clipsalve

#include "system_desktop_test.moc"
