// The main window offscreen: what each status shows, by the controls' identifiers; the start
// button and the Return key; the manual-rate warning; drops; the progress card; the details.
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "model_inspector.h"
#include "ui/appearance.h"
#include "ui/card_panel.h"
#include "ui/application_shell.h"
#include "ui/drop_zone.h"
#include "ui/eliding_label.h"
#include "ui/main_window.h"
#include "ui/symbols.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using Status = RepairModel::Status;
using testing_support::ScriptedDesktop;
using testing_support::TestTools;
using testing_support::plain;
using testing_support::url;
using testing_support::waitUntil;

// Each test gets a fresh model routed to a scripted desktop, an inspector to force its state, and
// a shown window over it. Members are built in declaration order, so the model exists before the
// inspector and window that hold a reference to it, and the window is destroyed first.
class MainWindowTest : public ::testing::Test {
 protected:
  // Desktop actions go to the scripted desktop, whose recorded calls (opened, movieTitles) and
  // queued answers the tests read and fill. Processing events after show lets the first layout
  // settle before any visibility is checked.
  void SetUp() override {
    model.setDesktopActions(&desktop);
    window.show();
    QApplication::processEvents();
  }
  // A missing identifier is reported as a failure but still returns null; shown and text turn that
  // null into false or an empty string, while other callers dereference it directly.
  template <typename T = QWidget>
  T* find(const char* identifier) const {
    T* widget = window.findChild<T*>(QLatin1String(identifier));
    EXPECT_TRUE(widget) << identifier;
    return widget;
  }
  bool shown(const char* identifier) const {
    QWidget* widget = find(identifier);
    // isVisibleTo checks the widget and its ancestors up to the window, so a control inside a
    // collapsed section counts as hidden even if its own flag is set.
    return widget && widget->isVisibleTo(&window);
  }
  QString text(const char* identifier) const {
    QLabel* label = find<QLabel>(identifier);
    return label ? label->text() : QString();
  }
  // A result for the success card, set through the inspector rather than produced by a repair, so
  // neither path has to exist on disk.
  RepairResult sampleResult() const {
    RepairResult result;
    result.outputURL = folder / "clip_REPARE.MP4";
    result.reportURL = folder / "clip_REPARE_rapport.txt";
    result.duration = 2;
    result.width = 320;
    result.height = 240;
    result.frameRate = 25;
    return result;
  }

  fixtures::TemporaryFolder folder{"clipsalve-ui-window"};
  ScriptedDesktop desktop;
  RepairModel model;
  RepairModelInspector inspector{model};
  MainWindow window{model, BundleInfo{}};
};

// One row per status: the state is forced through the inspector, then every listed control is
// checked for visibility, along with the footer text and which controls are disabled.
TEST_F(MainWindowTest, WhatEachStatusShows) {
  struct Row {
    const char* name;
    // Applies the row's state to the row's own model and inspector, not to the fixture's.
    std::function<void(RepairModel&, RepairModelInspector&)> state;
    std::vector<const char*> visible;
    std::vector<const char*> hidden;
    const char* footerNote;
  };
  const QUrl input = QUrl::fromLocalFile("/videos/clip.mp4");
  const RepairResult result = sampleResult();
  const Row rows[] = {
      {"idle without a video",
       [](RepairModel&, RepairModelInspector&) {},
       {"chooseVideo", "hint", "referenceRow", "savingOptions", "badges", "startRepair"},
       {"repairSuccess", "repairProgress", "repairError", "repairCancelled", "cancelRepair",
        "newRepair", "processingDetails"},
       "Traitement entièrement local"},
      {"running",
       [&](RepairModel& m, RepairModelInspector& i) {
         m.select(input);
         i.setStatus(Status::running);
         i.setEvents({"Analyse du fichier"});
       },
       {"chooseVideo", "hint", "referenceRow", "savingOptions", "repairProgress", "cancelRepair",
        "processingDetails"},
       {"repairSuccess", "repairError", "repairCancelled", "badges", "startRepair", "newRepair"},
       "Gardez le disque connecté pendant la réparation."},
      {"succeeded",
       [&](RepairModel& m, RepairModelInspector& i) {
         m.select(input);
         i.setResult(result);
         i.setStatus(Status::succeeded);
         i.setEvents({"Analyse du fichier", "Réparation terminée"});
       },
       {"repairSuccess", "newRepair", "processingDetails"},
       {"chooseVideo", "hint", "referenceRow", "savingOptions", "repairProgress", "repairError",
        "repairCancelled", "badges", "startRepair", "cancelRepair"},
       "Traitement entièrement local"},
      {"failed",
       [&](RepairModel& m, RepairModelInspector& i) {
         m.select(input);
         i.setErrorText("Le contrôle de la structure du MP4 a échoué.");
         i.setStatus(Status::failed);
       },
       {"chooseVideo", "hint", "referenceRow", "savingOptions", "repairError", "startRepair"},
       {"repairSuccess", "repairProgress", "repairCancelled", "badges", "cancelRepair",
        "newRepair"},
       "Traitement entièrement local"},
      {"cancelled",
       [&](RepairModel& m, RepairModelInspector& i) {
         m.select(input);
         i.setStatus(Status::cancelled);
       },
       {"chooseVideo", "hint", "referenceRow", "savingOptions", "repairCancelled", "startRepair"},
       {"repairSuccess", "repairProgress", "repairError", "badges", "cancelRepair", "newRepair"},
       "Traitement entièrement local"},
  };
  // Each row builds its own model, inspector and window, shadowing the fixture's members, so one
  // row's state cannot leak into the next; these windows have no scripted desktop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RepairModel model;
    RepairModelInspector inspector(model);
    MainWindow window(model, BundleInfo{});
    window.show();
    row.state(model, inspector);
    // Lets any update the window defers to the event loop apply before visibility is read.
    QApplication::processEvents();
    for (const char* id : row.visible) {
      QWidget* widget = window.findChild<QWidget*>(QLatin1String(id));
      // An ASSERT here returns from the whole test body, so a missing control stops the remaining
      // rows too.
      ASSERT_TRUE(widget) << id;
      EXPECT_TRUE(widget->isVisibleTo(&window)) << id << " should show";
    }
    for (const char* id : row.hidden) {
      QWidget* widget = window.findChild<QWidget*>(QLatin1String(id));
      ASSERT_TRUE(widget) << id;
      EXPECT_FALSE(widget->isVisibleTo(&window)) << id << " should not show";
    }
    // Only the running row expects a different footer, the warning to keep the disk connected.
    EXPECT_EQ(window.findChild<QLabel*>("footerNote")->text(), row.footerNote);
    // The inputs lock only while running; cancelRepair stays enabled in every row, hidden or not,
    // since being enabled does not depend on being visible.
    const bool running = model.status() == Status::running;
    EXPECT_EQ(window.findChild<QWidget*>("chooseVideo")->isEnabled(), !running);
    EXPECT_EQ(window.findChild<QWidget*>("referenceRow")->isEnabled(), !running);
    EXPECT_EQ(window.findChild<QWidget*>("savingOptions")->isEnabled(), !running);
    EXPECT_TRUE(window.findChild<QWidget*>("cancelRepair")->isEnabled());
  }
}

// The failure card is shown first with its generic title, then flipped to the already-readable
// variant; the texts update right after the inspector call, with no event processing between them.
TEST_F(MainWindowTest, TheFailureCardNamesAnAlreadyReadableVideo) {
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  inspector.setErrorText("Ce fichier est déjà lisible.");
  inspector.setStatus(Status::failed);
  QApplication::processEvents();
  EXPECT_EQ(text("repairErrorTitle"), "La réparation n’a pas abouti");
  inspector.setInputAlreadyReadable(true);
  // News, not a failure: an information mark, the card's own fill, and what to do.
  EXPECT_EQ(text("repairErrorTitle"), "Votre vidéo est déjà lisible");
  EXPECT_EQ(text("repairErrorText"),
            "Il n’y a rien à réparer : elle se lit de bout en bout. Ouvrez-la dans votre lecteur "
            "vidéo habituel.");
  // Both variants are rendered to images so their fills can be compared at the same point.
  const QImage readable = find("repairError")->grab().toImage();
  inspector.setInputAlreadyReadable(false);
  const QImage failed = find("repairError")->grab().toImage();
  // Sampled at half the width and six pixels above the bottom edge, inside the card's fill and
  // below its text.
  const QPoint inside(readable.width() / 2, readable.height() - 6);
  EXPECT_NE(readable.pixelColor(inside), failed.pixelColor(inside));
  // The failure fill leans orange: red exceeds blue by more than 4.
  EXPECT_GT(failed.pixelColor(inside).red(), failed.pixelColor(inside).blue() + 4);  // orange
  // The readable fill is neutral: red and blue are within 4 of each other.
  EXPECT_LE(std::abs(readable.pixelColor(inside).red() - readable.pixelColor(inside).blue()), 4);
  EXPECT_TRUE(find<QLabel>("repairErrorText")->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// Without a video both the button and the Return key do nothing, and no task is created.
TEST_F(MainWindowTest, StartNeedsAVideoAndReturnStartsOnlyThen) {
  auto* start = find<QPushButton>("startRepair");
  EXPECT_FALSE(start->isEnabled());
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_EQ(model.status(), Status::idle);
  EXPECT_FALSE(model.task());

  // With a video, Return starts the repair (a probe that stalls keeps it running).
  TestTools tools;
  // A probe that stalls keeps the repair in the running state long enough to check it and cancel
  // it.
  tools.stallingProbe();
  model.setToolLocations(tools.locations());
  const fs::path video = folder / "clip.mp4";
  // The damaged recording is copied into the temporary folder so the selected file exists.
  fs::copy_file(testing_support::Recordings::get().damaged, video);
  model.select(url(video));
  EXPECT_TRUE(start->isEnabled());
  // Return acts on the button that has the focus: "Ajouter…" opens the reference chooser and
  // starts nothing.
  auto* addReference = find<QPushButton>("chooseReference");
  // Return on the focused reference button opens one movie chooser, recorded in movieTitles, and
  // leaves the status idle.
  addReference->setFocus();
  QTest::keyClick(addReference, Qt::Key_Return);
  EXPECT_EQ(desktop.movieTitles.size(), 1u);
  EXPECT_EQ(model.status(), Status::idle);
  // On no other button, Return starts the repair.
  find("cadencePicker")->setFocus();
  window.setFocus();
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_EQ(model.status(), Status::running);
  EXPECT_TRUE(shown("cancelRepair"));
  // After cancel, both conditions are awaited: the status leaves running and the task is released.
  QTest::mouseClick(find<QPushButton>("cancelRepair"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([this] { return model.status() != Status::running && !model.task(); }));
  EXPECT_EQ(model.status(), Status::cancelled);
  EXPECT_TRUE(shown("repairCancelled"));
}

// The options section is expanded first so the picker and the warning can count as shown.
TEST_F(MainWindowTest, TheManualRateWarningNeedsARateAndAReference) {
  window.setOptionsExpanded(true);
  auto* picker = find<QComboBox>("cadencePicker");
  // setCurrentIndex emits only currentIndexChanged; activated is emitted by hand because Qt sends
  // it only on user interaction, and the window reacts to it.
  const auto choose = [picker](const QString& value) {
    const int index = picker->findData(value);
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    emit picker->activated(index);
  };
  choose("29.97");
  EXPECT_EQ(model.cadence(), "29.97");
  // A manual rate alone raises no warning; the warning needs a reference as well, and going back
  // to auto clears it.
  EXPECT_FALSE(shown("manualRateWarning"));  // no reference
  model.setReference(QUrl::fromLocalFile("/videos/ref.mp4"));
  EXPECT_TRUE(shown("manualRateWarning"));
  choose("auto");
  EXPECT_EQ(model.cadence(), "auto");
  EXPECT_FALSE(shown("manualRateWarning"));
}

// Labels follow the language while the data keeps the dotted value: "29.97" is shown as "29,97" in
// French.
TEST_F(MainWindowTest, CadenceLabelsFollowTheLanguage) {
  auto* picker = find<QComboBox>("cadencePicker");
  // Fourteen entries: auto at index 0, then rates up to 120 at index 13.
  ASSERT_EQ(picker->count(), 14);
  EXPECT_EQ(picker->itemText(0), "Automatique (recommandé)");
  EXPECT_EQ(picker->itemData(0).toString(), "auto");
  EXPECT_EQ(picker->itemText(1), "23,976 images/s");
  EXPECT_EQ(picker->itemText(2), "24 images/s");
  EXPECT_EQ(picker->itemText(4), "29,97 images/s");
  EXPECT_EQ(picker->itemData(13).toString(), "120");
  // With no translation tables loaded, the unit stays as its key in English; only the decimal
  // separator changes. French is restored because the override is global and the later tests
  // expect it.
  L10n::setLanguageOverride("en");
  EXPECT_EQ(MainWindow::cadenceLabel("23.976"), "23.976 images/s");
  EXPECT_EQ(MainWindow::cadenceLabel("119.88"), "119.88 images/s");
  L10n::setLanguageOverride("fr");
}

// The drop helper sends an enter then a drop to the zone and returns whether the zone accepted the
// drop.
TEST_F(MainWindowTest, DropsAreRefusedWhileRunning) {
  DropZone* zone = find<DropZone>("chooseVideo");
  const auto drop = [zone](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // A drop follows the drag's entry, as the desktop sends them.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    // The drag-over tint, never on the disabled zone of a running repair.
    EXPECT_EQ(zone->isTargeted(), zone->isEnabled() && data.hasUrls());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A QEvent is constructed accepted, so this reset makes the result reflect the zone's own
    // handling.
    event.setAccepted(false);
    QApplication::sendEvent(zone, &event);
    // The tint is cleared once the drop is handled, accepted or not.
    EXPECT_FALSE(zone->isTargeted());
    return event.isAccepted();
  };
  // A drop with no URLs is refused.
  EXPECT_FALSE(drop({}));
  // Several videos make a list in place of the drop zone; one takes the drop zone back.
  EXPECT_TRUE(
      drop({QUrl::fromLocalFile("/videos/first.mov"), QUrl::fromLocalFile("/videos/second.mp4")}));
  EXPECT_TRUE(model.card().isOpen());
  EXPECT_TRUE(shown("cardPanel"));
  EXPECT_FALSE(shown("chooseVideo"));
  // Examining must finish before the next drop, or the single-file drop below would land while the
  // list is still busy.
  ASSERT_TRUE(waitUntil([&] { return !model.card().isExamining(); }));
  // A single file closes the list and becomes the input, and the zone then names it.
  EXPECT_TRUE(window.acceptDrop({QUrl::fromLocalFile("/videos/first.mov")}));
  EXPECT_FALSE(model.card().isOpen());
  EXPECT_EQ(model.input(), QUrl::fromLocalFile("/videos/first.mov"));
  EXPECT_EQ(zone->accessibleName(), "first.mov");

  // Accepted although the extension is refused: the refusal shows in the status panel.
  EXPECT_TRUE(drop({QUrl::fromLocalFile("/videos/notes.txt")}));
  EXPECT_EQ(model.status(), Status::failed);
  EXPECT_TRUE(shown("repairError"));
  EXPECT_EQ(model.input(), QUrl::fromLocalFile("/videos/first.mov"));

  // While running, both the direct call and a real drop are refused, leaving the input and the
  // status untouched.
  inspector.setStatus(Status::running);
  EXPECT_FALSE(window.acceptDrop({QUrl::fromLocalFile("/videos/third.mp4")}));
  EXPECT_FALSE(drop({QUrl::fromLocalFile("/videos/third.mp4")}));
  EXPECT_EQ(model.input(), QUrl::fromLocalFile("/videos/first.mov"));
  EXPECT_EQ(model.status(), Status::running);
}

// A folder dropped on the window: the list, driven by its buttons to the end of a real batch.
TEST_F(MainWindowTest, AFolderDroppedIsListedRepairedAndEachFileTold) {
  const testing_support::SmallCard small;
  model.setToolLocations(ToolLocations::bundled(fixtures::bundle()));
  // The whole folder is dropped as a single URL; the list panel replaces the drop zone and shows
  // progress while examining.
  ASSERT_TRUE(window.acceptDrop({url(small.card)}));
  EXPECT_TRUE(shown("cardPanel"));
  EXPECT_FALSE(shown("chooseVideo"));
  EXPECT_TRUE(shown("cardProgress"));  // examining
  ASSERT_TRUE(waitUntil([&] { return !model.card().isBusy(); }));

  auto* list = find<QTreeWidget>("cardList");
  // Three videos are listed; the totals also count one skipped file that is not a video.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  const auto row = [&](int index) {
    QTreeWidgetItem* item = list->topLevelItem(index);
    return QStringList{item->text(0), item->text(1), item->text(2)};
  };
  EXPECT_EQ(row(0), QStringList({"CAM_0001.MP4", "Déjà lisible", ""}));
  EXPECT_EQ(row(1), QStringList({"CAM_0002.MP4", "À réparer", ""}));
  EXPECT_EQ(row(2), QStringList({"CAM_0009.MP4", "Déjà lisible", ""}));
  EXPECT_EQ(text("cardTotals"),
            "Réparés : 0 · Déjà lisibles : 2 · Échecs : 0 · Pas des vidéos : 0 · Non traités : 1\n"
            "Fichiers écartés, qui ne sont pas des vidéos : 1");
  auto* start = find<QPushButton>("startRepair");
  EXPECT_EQ(plain(start->text()), "Réparer les vidéos");
  ASSERT_TRUE(start->isVisible() && start->isEnabled());

  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(shown("cancelRepair"));
  EXPECT_FALSE(shown("startRepair"));
  EXPECT_TRUE(shown("cardProgress"));
  // Only CAM_0002 is waiting for repair, so the batch counts "1 sur 1".
  EXPECT_TRUE(text("cardProgressText").startsWith("Vidéo 1 sur 1"))
      << text("cardProgressText").toStdString();
  // Allows up to 180000 ms for a real repair to finish.
  ASSERT_TRUE(waitUntil([&] { return !model.card().isBusy(); }, 180000));

  // The end: the repaired file with the reference chosen for it, its result panel below.
  EXPECT_EQ(row(1), QStringList({"CAM_0002.MP4", "Réparée", "CAM_0001.MP4"}));
  EXPECT_FALSE(shown("cardProgress"));
  EXPECT_TRUE(text("cardTotals").startsWith(
      "Réparés : 1 · Déjà lisibles : 2 · Échecs : 0 · Pas des vidéos : 0 · Non traités : 0"));
  // At the end the repaired row becomes current and the panel below shows the success widget.
  EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
  CardPanel* panel = window.cardPanel();
  ASSERT_TRUE(panel->selectionWidget());
  EXPECT_EQ(panel->selectionWidget()->objectName(), "repairSuccess");
  EXPECT_TRUE(text("cardReference").startsWith("Référence choisie : « CAM_0001.MP4 »"))
      << text("cardReference").toStdString();

  // A healthy file, selected by the keyboard, tells why nothing was written.
  list->setFocus();
  // Up moves the selection from row 1 to row 0; the healthy file gets a message card titled with
  // its name, and no reference line.
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(model.card().selected(), 0);
  EXPECT_EQ(panel->selectionWidget()->objectName(), "cardMessage");
  EXPECT_EQ(text("cardMessageTitle"), "CAM_0001.MP4");
  EXPECT_FALSE(shown("cardReference"));

  EXPECT_TRUE(shown("openResultsFolder"));
  // The results folder opened is the dropped folder itself.
  QTest::mouseClick(find<QPushButton>("openResultsFolder"), Qt::LeftButton);
  ASSERT_FALSE(desktop.opened.empty());
  EXPECT_EQ(desktop.opened.back(), url(small.card));

  auto* again = find<QPushButton>("newRepair");
  EXPECT_EQ(plain(again->text()), "Réparer d’autres vidéos");
  // A new repair closes the list, brings the drop zone back and turns the start label back to
  // singular.
  QTest::mouseClick(again, Qt::LeftButton);
  EXPECT_FALSE(model.card().isOpen());
  EXPECT_TRUE(shown("chooseVideo"));
  EXPECT_FALSE(shown("cardPanel"));
  EXPECT_EQ(plain(find<QPushButton>("startRepair")->text()), "Réparer la vidéo");
}

// The zone's accessible name is generic until a video is selected, then it is the file name.
TEST_F(MainWindowTest, TheDropZoneNamesTheVideoAndItsSize) {
  DropZone* zone = find<DropZone>("chooseVideo");
  EXPECT_EQ(zone->accessibleName(), "Choisir une vidéo à réparer");
  const fs::path video = folder / "vol.mp4";
  // 1,500,000 zero bytes, so the size text can be compared with French SI formatting at one
  // decimal.
  fixtures::writeFile(video, std::vector<std::uint8_t>(1'500'000));
  model.select(url(video));
  EXPECT_EQ(zone->accessibleName(), "vol.mp4");
  const QStringList texts = [zone] {
    QStringList all;
    for (QLabel* label : zone->findChildren<QLabel*>()) all << label->text();
    return all;
  }();
  EXPECT_TRUE(texts.contains("vol.mp4"));
  EXPECT_TRUE(texts.contains("Cliquer pour choisir une autre vidéo"));
  EXPECT_EQ(fileSizeText(url(video)),
            QLocale(QLocale::French).formattedDataSize(1'500'000, 1, QLocale::DataSizeSIFormat));
  // A missing file reports a size of 0 rather than failing.
  EXPECT_EQ(fileSizeText(QUrl::fromLocalFile("/nowhere/missing.mp4")),
            QLocale(QLocale::French).formattedDataSize(0, 1, QLocale::DataSizeSIFormat));
  // A file that is not there is said missing at once, not shown as empty.
  model.select(QUrl::fromLocalFile("/nowhere/missing.mp4"));
  QStringList missing;
  for (QLabel* label : zone->findChildren<QLabel*>()) missing << label->text();
  EXPECT_TRUE(missing.contains("Ce fichier est introuvable.")) << missing.join('|').toStdString();

  // The queued answer is returned by the chooser that a click on the zone opens.
  desktop.moviesAnswers = {{QUrl::fromLocalFile("/videos/chosen.mp4")}};
  QTest::mouseClick(zone, Qt::LeftButton);
  EXPECT_EQ(model.input(), QUrl::fromLocalFile("/videos/chosen.mp4"));
}

// The bar uses a 0 to 1000 scale: 0.42 gives 420 and "42 %" with a narrow no-break space in
// French. 1.7 is clamped to 100 % and 1000, -0.2 to 0 %, and no fraction gives an indeterminate
// bar with the percent hidden.
TEST_F(MainWindowTest, TheProgressCardShowsPercentOrAnIndeterminateBar) {
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  inspector.setStatus(Status::running);
  auto* bar = find<QProgressBar>("progressBar");
  struct Row {
    std::optional<double> fraction;
    QString percent;  // empty: none shown
    int value;
  };
  const Row rows[] = {{0.42, QStringLiteral("42\u202F%"), 420},
                      {0.0, QStringLiteral("0\u202F%"), 0},
                      {1.7, QStringLiteral("100\u202F%"), 1000},
                      {-0.2, QStringLiteral("0\u202F%"), 0},
                      {std::nullopt, QString(), 0}};
  // Stage and detail texts are checked for every row, whether or not a fraction is given.
  for (const Row& row : rows) {
    inspector.setProgress(
        RepairProgress(row.fraction, "Vérification intégrale", "Décodage de toutes les images…"));
    EXPECT_EQ(text("progressStage"), "Vérification intégrale");
    EXPECT_EQ(text("progressDetail"), "Décodage de toutes les images…");
    if (row.fraction) {
      EXPECT_TRUE(shown("progressPercent"));
      EXPECT_EQ(text("progressPercent"), row.percent);
      EXPECT_EQ(bar->maximum(), 1000);
      EXPECT_EQ(bar->value(), row.value);
    } else {
      EXPECT_FALSE(shown("progressPercent"));
      EXPECT_EQ(bar->minimum(), 0);
      EXPECT_EQ(bar->maximum(), 0);  // indeterminate
    }
  }
  // English writes no space before the sign and German writes a no-break space; French is restored
  // for the later tests.
  L10n::setLanguageOverride("en");
  EXPECT_EQ(MainWindow::percentText(0.5), "50%");
  L10n::setLanguageOverride("de");
  EXPECT_EQ(MainWindow::percentText(0.5), QStringLiteral("50\u00A0%"));
  L10n::setLanguageOverride("fr");
}

// Details stay hidden until there are events; a repeated stage is kept in order rather than
// merged.
TEST_F(MainWindowTest, TheDetailsListTheStagesAndOutliveTheRun) {
  EXPECT_FALSE(shown("processingDetails"));
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  inspector.setStatus(Status::running);
  inspector.setEvents({"Analyse du fichier", "Vérification intégrale", "Analyse du fichier"});
  EXPECT_TRUE(shown("processingDetails"));
  EXPECT_FALSE(shown("detailsList"));
  // The section header shows once events exist, but the list itself stays collapsed until
  // expanded.
  window.setDetailsExpanded(true);
  EXPECT_TRUE(shown("detailsList"));
  QStringList lines;
  for (QLabel* label : window.findChildren<QLabel*>("detailsText")) lines << label->text();
  EXPECT_EQ(lines,
            QStringList({"Analyse du fichier", "Vérification intégrale", "Analyse du fichier"}));

  // Each step done has its check; the last one is marked as the run ended there.
  const auto marks = [this] {
    QStringList found;
    for (QWidget* mark : window.findChildren<QWidget*>("detailsMark"))
      found << mark->property("mark").toString();
    return found;
  };
  // The last step is current while running, stopped on cancel and failed on failure, while the
  // earlier steps stay done.
  EXPECT_EQ(marks(), QStringList({"done", "done", "current"}));
  inspector.setStatus(Status::cancelled);
  EXPECT_EQ(marks(), QStringList({"done", "done", "stopped"}));
  inspector.setStatus(Status::failed);
  EXPECT_EQ(marks(), QStringList({"done", "done", "failed"}));
  // The failed step is drawn with another symbol than the steps done.
  const QList<SymbolLabel*> drawn = window.findChildren<SymbolLabel*>("detailsMark");
  ASSERT_EQ(drawn.size(), 3);
  // The failed mark's pixmap differs from a done mark's.
  EXPECT_NE(drawn[2]->pixmap().toImage(), drawn[0]->pixmap().toImage());
  EXPECT_TRUE(shown("processingDetails"));
  // Selecting another video clears the details of the previous run.
  model.select(QUrl::fromLocalFile("/videos/other.mp4"));
  EXPECT_FALSE(shown("processingDetails"));
}

// Success hides the drop zone; newRepair returns to idle and clears the input, so the zone's name
// goes back to generic and start is disabled.
TEST_F(MainWindowTest, AfterASuccessTheResultReplacesTheDropZoneUntilReset) {
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  inspector.setResult(sampleResult());
  inspector.setStatus(Status::succeeded);
  inspector.setEvents({"Réparation terminée"});
  EXPECT_TRUE(shown("repairSuccess"));
  EXPECT_FALSE(shown("chooseVideo"));
  QTest::mouseClick(find<QPushButton>("newRepair"), Qt::LeftButton);
  EXPECT_EQ(model.status(), Status::idle);
  EXPECT_TRUE(shown("chooseVideo"));
  EXPECT_FALSE(shown("repairSuccess"));
  EXPECT_FALSE(shown("processingDetails"));
  EXPECT_EQ(find<DropZone>("chooseVideo")->accessibleName(), "Choisir une vidéo à réparer");
  EXPECT_FALSE(find<QPushButton>("startRepair")->isEnabled());
}

// With no reference the row shows a hint and no remove button; the destination defaults to the
// video's own folder.
TEST_F(MainWindowTest, TheReferenceRowAndDestination) {
  window.setOptionsExpanded(true);
  auto* choose = find<QPushButton>("chooseReference");
  EXPECT_EQ(plain(choose->text()), "Ajouter…");
  EXPECT_FALSE(shown("removeReference"));
  EXPECT_EQ(text("referenceName"), "Un clip lisible du même appareil, avec les mêmes réglages.");
  EXPECT_EQ(text("destinationPath"), "À côté de la vidéo d’origine");

  // The chooser answer is accepted, so the reference is set and the button becomes "Changer…".
  desktop.movieAnswers = {ChooserAnswer{true, QUrl::fromLocalFile("/videos/ref.mp4")}};
  QTest::mouseClick(choose, Qt::LeftButton);
  EXPECT_EQ(plain(choose->text()), "Changer…");
  EXPECT_EQ(text("referenceName"), "ref.mp4");
  EXPECT_TRUE(shown("removeReference"));
  // Removing clears the model's reference.
  QTest::mouseClick(find<QWidget>("removeReference"), Qt::LeftButton);
  EXPECT_FALSE(model.reference());

  // Once an input is chosen, the destination shows its folder until another is picked.
  model.select(QUrl::fromLocalFile("/videos/day/clip.mp4"));
  EXPECT_EQ(text("destinationPath"), "/videos/day");
  desktop.folderAnswers = {ChooserAnswer{true, QUrl::fromLocalFile("/exports")}};
  QTest::mouseClick(find<QPushButton>("chooseDestination"), Qt::LeftButton);
  EXPECT_EQ(text("destinationPath"), "/exports");
}

// The central widget's minimum is 790 by 660 inside an 850 by 730 window; the locale follows the
// French override set at startup.
TEST_F(MainWindowTest, SizesAndIdentity) {
  EXPECT_EQ(window.objectName(), "main");
  EXPECT_EQ(window.windowTitle(), "Clipsalve");
  EXPECT_EQ(window.centralWidget()->minimumSize(), QSize(790, 660));
  EXPECT_EQ(window.size(), QSize(850, 730));
  EXPECT_EQ(window.locale().name(), "fr_FR");
  EXPECT_EQ(window.findChild<QLabel*>("footerVersion")->text(), "Clipsalve · 1.3");
}

}  // namespace
}  // namespace clipsalve

namespace clipsalve {
namespace {

// Clicking a header toggles its section; options start collapsed.
TEST_F(MainWindowTest, SectionsOpenAndCloseByTheirHeaders) {
  EXPECT_FALSE(window.optionsExpanded());
  EXPECT_FALSE(shown("chooseDestination"));
  QTest::mouseClick(find<QWidget>("optionsToggle"), Qt::LeftButton);
  EXPECT_TRUE(window.optionsExpanded());
  EXPECT_TRUE(shown("chooseDestination"));
  QTest::mouseClick(find<QWidget>("optionsToggle"), Qt::LeftButton);
  EXPECT_FALSE(shown("chooseDestination"));

  // A temporary inspector is enough here because it only forwards to the model.
  RepairModelInspector(model).setEvents({"Analyse du fichier"});
  EXPECT_FALSE(shown("detailsList"));
  QTest::mouseClick(find<QWidget>("detailsToggle"), Qt::LeftButton);
  EXPECT_TRUE(window.detailsExpanded());
  EXPECT_TRUE(shown("detailsList"));
}

// Eliding happens in the middle, keeping the start and the extension; the tooltip carries the full
// name only while the text is cut.
TEST(ElidingLabel, LongNamesGiveWayInTheMiddle) {
  ElidingLabel label;
  const QString name = "DJI_20240817_0142_D_" + QString(60, 'X') + ".MP4";
  label.setFullText(name);
  // A width of one third of the full text's advance forces eliding.
  label.resize(label.fontMetrics().horizontalAdvance(name) / 3, 20);
  label.show();
  EXPECT_NE(label.text(), name);
  EXPECT_TRUE(label.text().contains(QChar(0x2026)));
  EXPECT_TRUE(label.text().startsWith("DJI_"));
  EXPECT_TRUE(label.text().endsWith(".MP4"));
  EXPECT_EQ(label.toolTip(), name);
  // Ten pixels wider than the full text restores it and clears the tooltip.
  label.resize(label.fontMetrics().horizontalAdvance(name) + 10, 20);
  EXPECT_EQ(label.text(), name);
  EXPECT_TRUE(label.toolTip().isEmpty());
}

// Two hand-built palettes, one with light Window and Base, one with dark.
TEST(Appearance, CardsFollowTheLightOrDarkPalette) {
  QPalette light;
  light.setColor(QPalette::Window, QColor(236, 236, 236));
  light.setColor(QPalette::Base, Qt::white);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  EXPECT_FALSE(Appearance::isDark(light));
  EXPECT_TRUE(Appearance::isDark(dark));
  // Light cards are white at 0.85 alpha; dark cards use 0.65 alpha.
  EXPECT_NEAR(Appearance::cardBackground(light).alphaF(), 0.85, 0.01);
  EXPECT_EQ(Appearance::cardBackground(light).rgb(), QColor(Qt::white).rgb());
  EXPECT_NEAR(Appearance::cardBackground(dark).alphaF(), 0.65, 0.01);
  EXPECT_EQ(Appearance::accent(), QColor::fromRgbF(0.04f, 0.60f, 0.52f));
}

// Before installation Qt's own dialog string is untranslated; after French is installed, the
// platform theme's Cancel reads Annuler.
TEST(QtTranslations, DialogsFollowTheInterfaceLanguage) {
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
  installQtTranslations("fr");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Annuler");
}

}  // namespace
}  // namespace clipsalve
