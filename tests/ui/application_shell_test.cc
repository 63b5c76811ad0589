// The application shell: the start arguments, files opened from outside (also while a repair
// runs, and from a second launch), the quit guard, the menus and the Help resources.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "model_inspector.h"
#include "ui/application_shell.h"
#include "ui/main_window.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using Status = RepairModel::Status;
using testing_support::Recordings;
using testing_support::ScriptedDesktop;
using testing_support::TestTools;
using testing_support::plain;
using testing_support::url;
using testing_support::waitUntil;

// Clicks the named button of the next modal dialog as soon as it is up; records its text.
class DialogAnswer : public QObject {
 public:
  // Polls every 10 ms for a modal QMessageBox, so it must be created before the call that opens
  // the dialog: that call blocks in the dialog's own event loop, and the timer fires inside it.
  // Once a box is found it records the main text, the informative text and the default button's
  // object name, then clicks the child QPushButton whose object name matches button_, or closes
  // the box when none matches.
  explicit DialogAnswer(const char* button) : button_(button) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Stopping first means each DialogAnswer handles at most one box, even if another modal box
      // opens later in its scope.
      timer_.stop();
      text = box->text();
      informative = box->informativeText();
      defaultButton = box->defaultButton() ? box->defaultButton()->objectName() : QString();
      if (auto* answer = box->findChild<QPushButton*>(QLatin1String(button_)))
        answer->click();
      else
        box->close();
    });
    timer_.start();
  }
  // These stay empty until a box has been seen. Tests read them after the call that showed the
  // dialog has returned.
  QString text, informative, defaultButton;

 private:
  // Only the pointer is kept, so the text must outlive this object; every caller here passes a
  // string literal.
  const char* button_;
  QTimer timer_;
};

// Creates the missing parent folders, then writes a single "x" so the file exists and is not
// empty.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class ShellTest : public ::testing::Test {
 protected:
  // The shell reads its arguments the way argv arrives, so the program name is put in front. Each
  // call builds a new shell on the fixture's shared scripted desktop, tools and resource folder.
  // The tool locations are set on its model before the test uses it.
  std::unique_ptr<ClipsalveApp> makeShell(QStringList arguments, BundleInfo info = {}) {
    arguments.prepend("clipsalve");
    auto shell = std::make_unique<ClipsalveApp>(arguments, info, &desktop, resources.path());
    shell->model().setToolLocations(tools.locations());
    return shell;
  }

  // Scripted answers for the file choosers and records of what was opened or revealed; tests read
  // both.
  ScriptedDesktop desktop;
  TestTools tools;
  // Resource folder handed to every shell, and used by the tests for notices, the source archive
  // and the socket name.
  fixtures::TemporaryFolder resources{"clipsalve-ui-resources"};
};

TEST_F(ShellTest, InputArgumentSelectsTheFileOrShowsTheRefusal) {
  struct Row {
    QStringList arguments;
    std::optional<QUrl> input;
    Status status;
  };
  // A relative --input is resolved against the current directory, so "relative/clip.mov" becomes
  // cwd + "/relative/clip.mov".
  const QString cwd = QDir::currentPath();
  // Each row gives the expected outcome. An upper-case .MP4 is accepted. An .avi leaves no input
  // and puts the model in failed. A bare --input with no value selects nothing and stays idle. Of
  // two --input values, only the first is used, and --lang does not affect the choice.
  const Row rows[] = {
      {{"--input", "/videos/clip.MP4"}, QUrl::fromLocalFile("/videos/clip.MP4"), Status::idle},
      {{"--input", "relative/clip.mov"},
       QUrl::fromLocalFile(cwd + "/relative/clip.mov"),
       Status::idle},
      {{"--input", "/videos/clip.avi"}, std::nullopt, Status::failed},
      {{"--input"}, std::nullopt, Status::idle},
      {{"--lang", "fr", "--input", "/a.mp4", "--input", "/b.mp4"},
       QUrl::fromLocalFile("/a.mp4"),
       Status::idle},
      // A file opened at start wins over --input.
      {{"/opened/first.mp4", "--input", "/videos/clip.mp4"},
       QUrl::fromLocalFile("/opened/first.mp4"),
       Status::idle},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    // Each row gets its own shell, so no selection carries over from one row to the next.
    auto shell = makeShell(row.arguments);
    shell->show();
    EXPECT_EQ(shell->model().input(), row.input);
    EXPECT_EQ(shell->model().status(), row.status);
    // Only the refused row shows the error text, and the "repairError" widget must be visible
    // within the window.
    if (row.status == Status::failed) {
      EXPECT_EQ(shell->model().errorText(), "Choisissez un fichier MP4, MOV, M4V, H.264 ou H.265.");
      EXPECT_TRUE(
          shell->window().findChild<QWidget*>("repairError")->isVisibleTo(&shell->window()));
    }
    // Whatever the arguments, the delegate is wired to this shell's model and holds no file once
    // the window is shown.
    EXPECT_EQ(shell->delegate().model(), &shell->model());
    EXPECT_TRUE(shell->delegate().pendingFiles().isEmpty());
  }
}

TEST_F(ShellTest, FilesOpenedDuringARunAreIgnored) {
  auto shell = makeShell({});
  AppDelegate& delegate = shell->delegate();
  // Before the window shows, the file waits; a later one replaces it.
  EXPECT_TRUE(delegate.openFiles({"/videos/early.mp4"}));
  EXPECT_TRUE(delegate.openFiles({"/videos/later.mp4"}));
  EXPECT_EQ(delegate.pendingFiles(), QList<QUrl>{QUrl::fromLocalFile("/videos/later.mp4")});
  shell->show();
  EXPECT_EQ(shell->model().input(), QUrl::fromLocalFile("/videos/later.mp4"));
  // A single file becomes the input and does not open the card used for several files.
  EXPECT_FALSE(shell->model().card().isOpen());

  // An empty list is still answered with true.
  EXPECT_TRUE(delegate.openFiles({}));
  // The inspector forces the status to running without starting a real repair.
  RepairModelInspector(shell->model()).setStatus(Status::running);
  EXPECT_FALSE(shell->chooseVideoAction()->isEnabled());
  // While running, the call still reports true, but the file is neither selected nor kept for
  // later.
  EXPECT_TRUE(delegate.openFiles({"/videos/during.mp4"}));
  EXPECT_EQ(shell->model().input(), QUrl::fromLocalFile("/videos/later.mp4"));
  EXPECT_TRUE(delegate.pendingFiles().isEmpty());  // dropped, not queued

  // Leaving running, here through failed, enables the choose action again and lets opened files
  // through.
  RepairModelInspector(shell->model()).setStatus(Status::failed);
  EXPECT_TRUE(shell->chooseVideoAction()->isEnabled());
  EXPECT_TRUE(delegate.openFiles({"/videos/after.mp4"}));
  EXPECT_EQ(shell->model().input(), QUrl::fromLocalFile("/videos/after.mp4"));

  // Several files at once make a list, in place of the one video.
  EXPECT_TRUE(delegate.openFiles({"/videos/one.mp4", "/videos/two.mp4"}));
  // Two files open the card and clear the single input.
  EXPECT_TRUE(shell->model().card().isOpen());
  EXPECT_FALSE(shell->model().input());
  // The card examines its entries in the background, so the test waits before reading them.
  // Entries keep the given order, so index 1 is two.mp4.
  ASSERT_TRUE(waitUntil([&] { return !shell->model().card().isExamining(); }));
  ASSERT_EQ(shell->model().card().entries().size(), 2u);
  EXPECT_EQ(shell->model().card().entries()[1].file, QUrl::fromLocalFile("/videos/two.mp4"));
}

TEST_F(ShellTest, ASecondLaunchHandsItsFileToTheRunningWindow) {
  auto shell = makeShell({});
  shell->show();
  // The socket name lives inside this fixture's temporary folder.
  const QString name = QString::fromStdString((resources / "test.socket").string());
  // handOver returns false while no shell listens on that name.
  EXPECT_FALSE(ClipsalveApp::handOver(name, {"/videos/none.mp4"}));  // nobody listens yet
  ASSERT_TRUE(shell->listen(name));
  EXPECT_TRUE(ClipsalveApp::handOver(name, {"/videos/handed.mp4"}));
  // Delivery goes through the event loop, so the test waits up to 5000 ms for the input to appear.
  ASSERT_TRUE(waitUntil([&] { return shell->model().input().has_value(); }, 5000));
  EXPECT_EQ(shell->model().input(), QUrl::fromLocalFile("/videos/handed.mp4"));

  // During a run the hand-over is still delivered (true), but the shell drops the file.
  RepairModelInspector(shell->model()).setStatus(Status::running);
  EXPECT_TRUE(ClipsalveApp::handOver(name, {"/videos/during.mp4"}));
  // Twenty 10 ms waits let a delivery be processed before the test checks that the input did not
  // change.
  for (int i = 0; i < 20; ++i) QTest::qWait(10);
  EXPECT_EQ(shell->model().input(), QUrl::fromLocalFile("/videos/handed.mp4"));
}

TEST_F(ShellTest, QuittingDuringARunAsksFirst) {
  auto shell = makeShell({});
  shell->show();
  // With no run in progress, quitting is allowed without a question.
  EXPECT_TRUE(shell->delegate().shouldTerminate());  // idle: no question

  tools.stallingProbe();
  fixtures::TemporaryFolder sources{"clipsalve-ui-quit"};
  // The repair works on a copy of the damaged recording in its own temporary folder.
  fs::copy_file(Recordings::get().damaged, sources / "clip.mp4");
  shell->model().select(url(sources / "clip.mp4"));
  shell->model().start();
  ASSERT_EQ(shell->model().status(), Status::running);

  {
    // Created before close(), because close() waits inside the question dialog.
    DialogAnswer answer("continueRepair");
    // Choosing continueRepair makes close() return false. The window stays visible and the run
    // keeps going, which the 100 ms wait below confirms.
    EXPECT_FALSE(shell->window().close());
    EXPECT_EQ(answer.text, "Une réparation est en cours.");
    EXPECT_EQ(answer.informative,
              "Quitter arrêtera la réparation. Votre vidéo d’origine sera conservée.");
    // The default button is the one that keeps the repair going.
    EXPECT_EQ(answer.defaultButton, "continueRepair");
  }
  EXPECT_TRUE(shell->window().isVisible());
  for (int i = 0; i < 10; ++i) QTest::qWait(10);
  EXPECT_EQ(shell->model().status(), Status::running);

  {
    // Choosing stopAndQuit lets close() return true and hides the window.
    DialogAnswer answer("stopAndQuit");
    EXPECT_TRUE(shell->window().close());
  }
  EXPECT_FALSE(shell->window().isVisible());
  // The task is flagged as cancelled at once, but the status changes later, hence the wait before
  // expecting cancelled.
  EXPECT_TRUE(shell->model().task()->cancelled);
  ASSERT_TRUE(waitUntil([&] { return shell->model().status() != Status::running; }));
  EXPECT_EQ(shell->model().status(), Status::cancelled);
}

// The repair ends while the question is on screen: the question goes, the window stays.
TEST_F(ShellTest, TheQuitAlertClosesWhenTheRepairEnds) {
  auto shell = makeShell({});
  shell->show();
  RepairModelInspector inspector(shell->model());
  shell->model().select(QUrl::fromLocalFile("/videos/clip.mp4"));
  // Run once for each way a repair can end while the question is up.
  for (const Status end : {Status::succeeded, Status::failed}) {
    SCOPED_TRACE(end == Status::succeeded ? "succeeded" : "failed");
    inspector.setStatus(Status::running);
    // Stays empty until the first box is seen; after that the watcher does nothing, so the status
    // is changed only once per pass.
    QString asked;
    QTimer watch;
    watch.setInterval(10);
    // Runs inside the dialog's event loop while close() is blocked.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !asked.isEmpty()) return;
      asked = box->text();
      // No button is clicked here, so the shell itself must dismiss the box when the status leaves
      // running.
      inspector.setStatus(end);  // the repair ends on its own; nobody answers
    });
    watch.start();
    // The answer is false: the window was not closed even though the question went away.
    EXPECT_FALSE(shell->window().close());  // returns only once the alert is gone
    watch.stop();
    EXPECT_EQ(asked, "Une réparation est en cours.");
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_TRUE(shell->window().isVisible());
  }
}

// Alt with the underlined letter, or F10, opens a menu from the keyboard.
TEST_F(ShellTest, MenusOpenFromTheKeyboard) {
  auto shell = makeShell({});
  shell->show();
  // Makes the window active so the Alt and F10 key clicks reach its menu bar.
  QApplication::setActiveWindow(&shell->window());
  QMenuBar* bar = shell->window().menuBar();
  const QList<QAction*> titles = bar->actions();
  ASSERT_EQ(titles.size(), 2);
  EXPECT_EQ(titles[0]->text(), "&Fichier");
  EXPECT_EQ(titles[1]->text(), "&Aide");
  // Alt+F and F10 must both open the first menu and make it the menu bar's active action.
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_F, Qt::AltModifier}, std::pair{Qt::Key_F10, Qt::NoModifier}}) {
    QTest::keyClick(&shell->window(), key, modifiers);
    ASSERT_TRUE(waitUntil([&] { return titles[0]->menu()->isVisible(); }, 5000));
    EXPECT_EQ(bar->activeAction(), titles[0]);
    // Close the menu and wait until it is hidden, so the next key starts from a closed menu bar.
    titles[0]->menu()->close();
    ASSERT_TRUE(waitUntil([&] { return !titles[0]->menu()->isVisible(); }, 5000));
  }
  // Alt+A opens the second menu.
  QTest::keyClick(&shell->window(), Qt::Key_A, Qt::AltModifier);
  ASSERT_TRUE(waitUntil([&] { return titles[1]->menu()->isVisible(); }, 5000));
  titles[1]->menu()->close();
  // Within a menu, every item has a letter of its own.
  for (QAction* title : titles) {
    // Letters are compared in lower case, so "&Ouvrir" and "&oublier" would count as the same
    // letter 'o'. Every item except separators must carry an '&'.
    QSet<QChar> letters;
    for (QAction* item : title->menu()->actions()) {
      if (item->isSeparator()) continue;
      const qsizetype at = item->text().indexOf('&');
      ASSERT_GE(at, 0) << item->text().toStdString();
      EXPECT_FALSE(letters.contains(item->text()[at + 1].toLower())) << item->text().toStdString();
      letters.insert(item->text()[at + 1].toLower());
    }
  }
}

TEST_F(ShellTest, MenusCarryTheirTextsShortcutAndActions) {
  auto shell = makeShell({});
  shell->show();
  QAction* choose = shell->chooseVideoAction();
  // The text as the menu shows it, without the mark of its Alt-key letter.
  EXPECT_EQ(QString(choose->text()).remove('&'), "Choisir une vidéo…");
  // The shortcut is Ctrl+O.
  EXPECT_EQ(choose->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  // The scripted chooser returns menu.mp4, so triggering the action must select it as the input.
  desktop.moviesAnswers = {{QUrl::fromLocalFile("/videos/menu.mp4")}};
  choose->trigger();
  EXPECT_EQ(shell->model().input(), QUrl::fromLocalFile("/videos/menu.mp4"));
  // Each Help item is looked up by object name, must show the given text once '&' is removed, and
  // must be enabled.
  for (const auto& [name, text] :
       {std::pair{"aboutMenuItem", "À propos de Clipsalve"},
        std::pair{"noticesMenuItem", "Licences et outils intégrés"},
        std::pair{"sourcesMenuItem", "Afficher les sources complètes…"}}) {
    QAction* item = shell->window().findChild<QAction*>(QLatin1String(name));
    ASSERT_TRUE(item) << name;
    EXPECT_EQ(QString(item->text()).remove('&'), text);
    EXPECT_TRUE(item->isEnabled());
  }
}

TEST_F(ShellTest, AboutTextReadsTheBundleWithItsDefaults) {
  fixtures::TemporaryFolder bundle{"clipsalve-ui-bundle"};
  // With no Info.json the defaults are used: version 1.3, build 8.
  BundleInfo missing = BundleInfo::read(bundle.path());
  EXPECT_EQ(missing.shortVersion, "1.3");
  EXPECT_EQ(missing.build, "8");
  fs::create_directories(bundle / "Contents");
  // CFBundleShortVersionString is a number rather than a string, so it is ignored and 1.3 stays.
  // The string build "41" and both donation fields are read.
  std::ofstream(bundle / "Contents" / "Info.json")
      << R"({"CFBundleShortVersionString": 2, "CFBundleVersion": "41",
            "ClipsalveDonationHost": "pay.example", "ClipsalveDonationBusiness": "M1"})";
  const BundleInfo read = BundleInfo::read(bundle.path());
  EXPECT_EQ(read.shortVersion, "1.3");  // not a text
  EXPECT_EQ(read.build, "41");
  EXPECT_EQ(read.donationHost, "pay.example");
  EXPECT_EQ(read.donationBusiness, "M1");

  // The text starts with the name, then "Version <short> (<build>)", giving "1.3 (41)" here. It
  // names untrunc and FFmpeg and ends by pointing to the Help menu.
  const QString about = ClipsalveApp::aboutText(read);
  EXPECT_TRUE(
      about.startsWith("Clipsalve\nVersion 1.3 (41)\n\nRéparation locale de vidéos DJI.\n"));
  EXPECT_TRUE(about.endsWith("\nLicences, crédits et sources complètes : menu Aide."));
  EXPECT_TRUE(about.contains("untrunc") && about.contains("FFmpeg"));
}

// Every button and field the window shows has an Alt letter of its own, in every script, none
// taken by the menu bar; the letter does what the button does.
TEST_F(ShellTest, EveryButtonAndFieldHasItsOwnAltLetter) {
  // Returns the lower-cased character after the first single '&'. A doubled "&&" is a literal
  // ampersand and is skipped. For "A&&B &Go", the pair at 1–2 is passed over and 'g' is returned.
  // A trailing '&' yields nothing.
  const auto letterOf = [](const QString& text) -> std::optional<QChar> {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == QLatin1Char('&') && text[i + 1] != QLatin1Char('&'))
        return text[i + 1].toLower();
      if (text[i] == QLatin1Char('&')) ++i;
    }
    return std::nullopt;
  };
  // The menu-bar letters are collected first, so a button or field reusing one of them fails. Only
  // widgets visible within the window count: buttons, and labels that have a buddy. Widgets with
  // empty text are skipped. At least four must be checked, so a nearly empty window cannot pass.
  const auto check = [&](MainWindow& window, const char* state) {
    SCOPED_TRACE(state);
    QSet<QChar> letters;
    for (QAction* title : window.menuBar()->actions()) {
      const auto letter = letterOf(title->text());
      ASSERT_TRUE(letter) << title->text().toStdString();
      letters.insert(*letter);
    }
    int checked = 0;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(&window)) continue;
      QString text;
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
      } else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy()) {
        text = label->text();
      }
      if (text.isEmpty()) continue;
      const auto letter = letterOf(text);
      ASSERT_TRUE(letter) << text.toStdString();
      EXPECT_FALSE(letters.contains(*letter)) << text.toStdString();
      letters.insert(*letter);
      ++checked;
    }
    EXPECT_GE(checked, 4);
  };
  // The bundle's own tables, for the letters the translations leave.
  L10n::setResourceDirectory(fixtures::bundle() / "Contents" / "Resources");
  // Each language builds a fresh shell after its override is set, and is checked in two states
  // that between them show most of the window.
  for (const char* language : {"fr", "en", "de", "ru", "ja", "ko", "zh-Hans"}) {
    SCOPED_TRACE(language);
    L10n::setLanguageOverride(std::string(language));
    auto shell = makeShell({});
    shell->show();
    MainWindow& window = shell->window();
    RepairModelInspector inspector(shell->model());
    shell->model().select(QUrl::fromLocalFile("/videos/clip.mp4"));
    shell->model().setReference(QUrl::fromLocalFile("/videos/ref.mp4"));
    // Opening the options and setting an event show more widgets for the first check.
    window.setOptionsExpanded(true);
    inspector.setEvents({"Analyse du fichier"});
    check(window, "a video and a reference chosen, the options open");
    RepairResult result;
    result.outputURL = "/videos/clip_REPARE.MP4";
    result.reportURL = "/videos/clip_REPARE_rapport.txt";
    result.reference = "/videos/ref.mp4";
    // A result, a succeeded status and a learnable reference bring up the result panel for the
    // second check.
    inspector.setResult(result);
    inspector.setStatus(Status::succeeded);
    inspector.setLearnableReference(QUrl::fromLocalFile("/videos/ref.mp4"));
    check(window, "after a repair");
  }
  // The L10n settings persist across shells, so they are set back to a folder with no tables and
  // to French.
  L10n::setResourceDirectory(resources.path() / "no-tables");
  L10n::setLanguageOverride("fr");

  // Alt with the letter of "Ajouter…" opens the reference chooser.
  auto shell = makeShell({});
  shell->show();
  QApplication::setActiveWindow(&shell->window());
  shell->model().select(QUrl::fromLocalFile("/videos/clip.mp4"));
  // The letter is read from the button's current text rather than fixed, so it follows the
  // translation.
  auto* add = shell->window().findChild<QPushButton*>("chooseReference");
  const auto letter = letterOf(add->text());
  ASSERT_TRUE(letter);
  // The scripted chooser accepts and returns ref.mp4.
  desktop.movieAnswers = {ChooserAnswer{true, QUrl::fromLocalFile("/videos/ref.mp4")}};
  // The key code is taken from the Latin-1 value of the letter.
  QTest::keyClick(&shell->window(), letter->toLatin1(), Qt::AltModifier);
  // The button shows itself pressed for a moment, then acts.
  EXPECT_TRUE(waitUntil([&] { return shell->model().reference().has_value(); }, 5000));
  EXPECT_EQ(shell->model().reference(), QUrl::fromLocalFile("/videos/ref.mp4"));
}

TEST_F(ShellTest, NoticesPreferTheLanguageFolder) {
  auto shell = makeShell({});
  touch(resources / "ThirdPartyNotices.txt");
  touch(resources / "fr.lproj" / "ThirdPartyNotices.txt");
  // With French, the copy in fr.lproj is chosen. Under "de" there is no de.lproj copy, so the root
  // file is used.
  EXPECT_EQ(shell->noticesFile(), resources / "fr.lproj" / "ThirdPartyNotices.txt");
  L10n::setLanguageOverride("de");
  EXPECT_EQ(shell->noticesFile(), resources / "ThirdPartyNotices.txt");
  // The language is set back to French before the checks, so a failure here does not leave "de"
  // behind.
  shell->openNotices();
  L10n::setLanguageOverride("fr");
  EXPECT_EQ(desktop.opened, std::vector<QUrl>{url(resources / "ThirdPartyNotices.txt")});

  // With an empty resource path, neither the notices file nor the source archive is found.
  ClipsalveApp bare({"clipsalve"}, {}, &desktop, fs::path());
  EXPECT_FALSE(bare.noticesFile());
  EXPECT_FALSE(bare.sourceArchive());
}

TEST_F(ShellTest, TheSourceArchiveIsRevealedOrReportedMissing) {
  BundleInfo info;
  info.shortVersion = "2.0";
  auto shell = makeShell({}, info);
  // The archive name is built from the short version: "2.0" gives Clipsalve-2.0-sources.zip under
  // SourceCode.
  const fs::path archive = resources / "SourceCode" / "Clipsalve-2.0-sources.zip";
  EXPECT_EQ(shell->sourceArchive(), archive);
  {
    // Captures the message shown when the archive file does not exist.
    DialogAnswer answer("");
    shell->showSourceArchive();
    EXPECT_EQ(answer.text, "L’archive des sources complètes est absente de cette installation.");
  }
  // A missing archive reveals nothing. Once touch() creates it, the desktop is asked to reveal
  // exactly that file.
  EXPECT_TRUE(desktop.revealed.empty());
  touch(archive);
  shell->showSourceArchive();
  EXPECT_EQ(desktop.revealed, std::vector<QUrl>{url(archive)});
}

// After a repair with a reference, the result panel offers to keep the camera's settings; the
// Help menu lists what was kept and forgets it on request.
TEST_F(ShellTest, TheResultOffersToRememberTheCameraAndHelpListsWhatWasKept) {
  using Learning = RepairModel::Learning;
  fixtures::TemporaryFolder data{"clipsalve-ui-data"};
  // XDG_DATA_HOME is pointed at a temporary folder for the saved camera settings, and the old
  // value is put back at the end.
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string restore = saved ? saved : "";
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
  // Strips every '&', so texts compare as the menu shows them.
  const auto plain = [](QString text) { return text.remove(QLatin1Char('&')); };

  auto shell = makeShell({});
  shell->show();
  RepairModel& model = shell->model();
  MainWindow& window = shell->window();
  QMenu* kept = shell->savedSettingsMenu();
  ASSERT_NE(kept, nullptr);
  // Emitting aboutToShow rebuilds the menu. With nothing saved, it holds one disabled placeholder
  // item.
  emit kept->aboutToShow();
  ASSERT_EQ(kept->actions().size(), 1);
  EXPECT_EQ(kept->actions()[0]->text(), "Aucun réglage de caméra enregistré");
  EXPECT_FALSE(kept->actions()[0]->isEnabled());

  RepairModelInspector inspector(model);
  RepairResult result;
  result.outputURL = "/exports/clip_REPARE.MP4";
  result.reportURL = "/exports/clip_REPARE_rapport.txt";
  result.duration = 1;
  result.width = 320;
  result.height = 240;
  result.frameRate = 25;
  result.frames = 25;
  inspector.setResult(result);
  inspector.setStatus(Status::succeeded);
  auto* remember = window.findChild<QPushButton*>("rememberCamera");
  auto* status = window.findChild<QLabel*>("rememberCameraStatus");
  ASSERT_NE(remember, nullptr);
  ASSERT_NE(status, nullptr);
  // The result has no reference, so the offer to remember the camera stays hidden.
  EXPECT_FALSE(remember->isVisibleTo(&window));  // a repair without reference: nothing to keep

  // A reference that cannot teach anything: the reason is shown, the offer stays.
  const fs::path text = data.path() / "notes.mp4";
  // The file holds only "x", so learning from it must fail. The reason appears in the status
  // label, and the button stays enabled.
  touch(text);
  inspector.setLearnableReference(url(text));
  ASSERT_TRUE(remember->isVisibleTo(&window));
  EXPECT_EQ(plain(remember->text()), "Retenir les réglages de cette caméra");
  QTest::mouseClick(remember, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return model.learning() == Learning::failed; }));
  EXPECT_EQ(status->text(),
            "Cette vidéo ne peut pas servir de modèle : ses réglages vidéo (H.264 ou H.265) ne se "
            "lisent pas. Choisissez une vidéo saine au format MP4 ou MOV.");
  EXPECT_TRUE(remember->isEnabled());

  // Setting a new learnable reference clears the earlier failure text.
  inspector.setLearnableReference(url(Recordings::get().healthy));
  EXPECT_TRUE(status->text().isEmpty());
  QTest::mouseClick(remember, Qt::LeftButton);
  // Learning runs in the background, so the test waits for it to leave the learning state.
  ASSERT_TRUE(waitUntil([&] { return model.learning() != Learning::learning; }));
  EXPECT_EQ(model.learning(), Learning::learned) << model.learningText().toStdString();
  EXPECT_EQ(status->text(),
            "Réglages de la caméra enregistrés : les prochaines vidéos de cette caméra, dans ces "
            "mêmes réglages, pourront être réparées sans référence.");
  // Once the settings are learned, the offer is hidden.
  EXPECT_FALSE(remember->isVisibleTo(&window));

  emit kept->aboutToShow();
  ASSERT_EQ(kept->actions().size(), 1);
  // Each saved camera is listed as a submenu holding a single "forget" action.
  QMenu* entry = kept->actions()[0]->menu();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(plain(kept->actions()[0]->text()), "healthy.mp4 · H264 · 320 × 240 · 25 images/s");
  ASSERT_EQ(entry->actions().size(), 1);
  // A text that differs after stripping contains an '&', so the item has its own Alt letter.
  EXPECT_NE(entry->actions()[0]->text(), plain(entry->actions()[0]->text()));  // has its letter
  EXPECT_EQ(plain(entry->actions()[0]->text()), "Oublier ces réglages");
  entry->actions()[0]->trigger();
  // After forgetting, the saved settings exist but are empty, and the menu already shows the
  // placeholder again without another aboutToShow.
  ASSERT_TRUE(model.savedCameraSettings());
  EXPECT_TRUE(model.savedCameraSettings()->empty());
  ASSERT_EQ(kept->actions().size(), 1);
  EXPECT_EQ(kept->actions()[0]->text(), "Aucun réglage de caméra enregistré");

  // Puts back the earlier XDG_DATA_HOME, or removes it if it was not set.
  if (saved) ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace clipsalve
