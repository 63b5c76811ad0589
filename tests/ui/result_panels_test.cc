// The result panel and the completion sheet: the stats and remarks in both number styles, the
// buttons' actions, the sheet's keys and its donation link.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include "model_inspector.h"
#include "ui/completion_sheet.h"
#include "ui/donation.h"
#include "ui/file_name_view.h"
#include "ui/main_window.h"
#include "ui/result_card.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

using Status = RepairModel::Status;
using testing_support::plain;
using testing_support::ScriptedDesktop;

// Checks the widgets that show a finished repair: the result card's static formatters and its
// panel, the donation link built from bundle info, and the completion sheet the main window opens
// when the model receives a completion. sampleResult supplies fixed numbers that the expected
// strings are derived from, Language switches the display language for one scope, and the sheet
// fixture puts the model in the succeeded state with a completion so every test starts with the
// sheet open. Clicks and keys are sent with QTest, and their effects are read from the scripted
// desktop's recorded calls and from the model.
RepairResult sampleResult(std::set<RepairNoteKind> kinds = {}) {
  RepairResult result;
  result.outputURL = "/exports/clip_REPARE.MP4";
  result.reportURL = "/exports/clip_REPARE_rapport.txt";
  // 127.53 seconds is shown as "2 min 07,5 s" in French: whole minutes, seconds padded to two
  // digits, one decimal.
  result.duration = 127.53;
  result.width = 3840;
  result.height = 2160;
  // 23.976 is shown as "23,98 i/s" in the stats but kept as "23,976" in the manual cadence remark.
  result.frameRate = 23.976;
  result.frames = 3057;
  result.notes = {
      "Le MP4 livré a passé un décodage intégral strict, sans erreur signalée par FFmpeg."};
  // Remarks come only from these kinds; the free-text notes above never produce one.
  result.noteKinds = std::move(kinds);
  return result;
}

// Restores French after a test that switches language.
struct Language {
  // The destructor restores "fr", not the previous language, so the tests rely on French being the
  // default.
  explicit Language(const char* code) { L10n::setLanguageOverride(std::string(code)); }
  ~Language() { L10n::setLanguageOverride("fr"); }
};

TEST(ResultCard, StatsInFrenchAndEnglish) {
  struct Row {
    const char* language;
    double duration;
    const char* expected;
  };
  // Minutes are not carried into hours (3600 gives "60 min 00.0 s"), and only the decimal
  // separator changes with the language.
  for (const Row& row : {Row{"fr", 127.53, "2 min 07,5 s"}, Row{"en", 127.53, "2 min 07.5 s"},
                         Row{"en", 3600, "60 min 00.0 s"}, Row{"en", 65.4, "1 min 05.4 s"},
                         Row{"fr", 0.4, "0 min 00,4 s"}}) {
    Language language(row.language);
    EXPECT_EQ(ResultCard::durationText(row.duration), row.expected) << row.duration;
  }
  EXPECT_EQ(ResultCard::resolutionText(sampleResult()), "3840 × 2160");
  // A phone held upright: the size it plays at, not the coded one.
  for (const auto& [rotation, shown] :
       {std::pair{90, "2160 × 3840"}, std::pair{270, "2160 × 3840"}, std::pair{180, "3840 × 2160"}}) {
    RepairResult turned = sampleResult();
    turned.rotation = rotation;
    EXPECT_EQ(ResultCard::resolutionText(turned), shown) << rotation;
  }
  // Two decimals, with a comma in French and a point in English.
  EXPECT_EQ(ResultCard::frameRateText(29.97), "29,97 i/s");
  Language english("en");
  EXPECT_EQ(ResultCard::frameRateText(29.97), "29.97 i/s");
}

TEST(ResultCard, RemarksComeFromTheKindsInTheirOrder) {
  using Kind = RepairNoteKind;
  // Remarks come out in a fixed order, terminal frame first, not in the order the kinds were
  // listed.
  EXPECT_EQ(
      ResultCard::displayNotes(sampleResult({Kind::manualFrameRate, Kind::terminalFrameDropped})),
      QStringList(
          {"La dernière image incomplète a été écartée.", "Cadence manuelle : 23,976 images/s."}));
  EXPECT_EQ(ResultCard::displayNotes(sampleResult(
                {Kind::djiMetadataOmitted, Kind::terminalFrameDropped, Kind::manualFrameRate})),
            QStringList({"La dernière image incomplète a été écartée.",
                         "Les métadonnées de vol ne sont pas reprises dans ce MP4.",
                         "Cadence manuelle : 23,976 images/s."}));
  Language english("en");
  RepairResult precise = sampleResult({Kind::manualFrameRate});
  // The manual cadence keeps more digits than the stats do: 29.970029 becomes "29.97003".
  precise.frameRate = 29.970029;
  EXPECT_EQ(ResultCard::displayNotes(precise),
            QStringList{"Cadence manuelle : 29.97003 images/s."});
}

// One line per sound of the recording, after the remarks: what came back, or that it did not.
TEST(ResultCard, SaysWhatBecameOfTheSound) {
  using Status = RepairSound::Status;
  // Four sounds give three lines: the omitted one adds nothing, and the soundTruncated kind adds
  // no remark of its own.
  RepairResult result = sampleResult({RepairNoteKind::soundTruncated});
  RepairSound recovered;
  recovered.status = Status::recovered;
  recovered.displayName = "AAC";
  // 127.46 seconds is rounded to one decimal, "127,5 s".
  recovered.duration = 127.46;
  RepairSound truncated = recovered;
  truncated.status = Status::truncated;
  truncated.displayName = "PCM 24 bits";
  truncated.duration = 12.04;
  // A lost sound has no name or duration and is shown by status alone.
  RepairSound lost;
  lost.status = Status::notRecovered;
  RepairSound omitted;
  omitted.status = Status::omitted;
  result.sounds = {recovered, truncated, lost, omitted};
  EXPECT_EQ(ResultCard::displayNotes(result),
            QStringList(
                {"Son : AAC, 127,5 s", "Son : PCM 24 bits, 12,0 s seulement", "Son non récupéré"}));
  Language english("en");  // numbers as the language writes them
  EXPECT_EQ(ResultCard::displayNotes(result).front(), "Son : AAC, 127.5 s");
}

TEST(ResultCard, ShowsTheResultAndActsOnIt) {
  RepairModel model;
  ScriptedDesktop desktop;
  model.setDesktopActions(&desktop);
  ResultCard card(model);
  card.show();

  card.setResult(sampleResult());  // free-text notes but no kinds: no remarks block
  EXPECT_FALSE(card.findChild<QWidget*>("resultNotes")->isVisibleTo(&card));
  EXPECT_EQ(card.findChild<FileNameView*>("resultFileName")->name(), "clip_REPARE.MP4");
  // The panel uses the same formatters as the static functions tested above.
  EXPECT_EQ(card.findChild<QLabel*>("resultDuration")->text(), "2 min 07,5 s");
  EXPECT_EQ(card.findChild<QLabel*>("resultResolution")->text(), "3840 × 2160");
  EXPECT_EQ(card.findChild<QLabel*>("resultFrameRate")->text(), "23,98 i/s");

  card.setResult(
      sampleResult({RepairNoteKind::manualFrameRate, RepairNoteKind::terminalFrameDropped}));
  QWidget* notes = card.findChild<QWidget*>("resultNotes");
  EXPECT_TRUE(notes->isVisibleTo(&card));
  QStringList lines;
  // The lines are read in child order, which must match the remark order.
  for (QLabel* line : notes->findChildren<QLabel*>()) lines << line->text();
  EXPECT_EQ(lines, QStringList({"La dernière image incomplète a été écartée.",
                                "Cadence manuelle : 23,976 images/s."}));

  // Play and the report both go through the desktop's open call, reveal through its reveal call,
  // giving the two lists below.
  QTest::mouseClick(card.findChild<QPushButton*>("playResult"), Qt::LeftButton);
  QTest::mouseClick(card.findChild<QPushButton*>("revealResult"), Qt::LeftButton);
  QTest::mouseClick(card.findChild<QPushButton*>("openReport"), Qt::LeftButton);
  EXPECT_EQ(desktop.opened,
            (std::vector<QUrl>{QUrl::fromLocalFile("/exports/clip_REPARE.MP4"),
                               QUrl::fromLocalFile("/exports/clip_REPARE_rapport.txt")}));
  EXPECT_EQ(desktop.revealed, std::vector<QUrl>{QUrl::fromLocalFile("/exports/clip_REPARE.MP4")});
  EXPECT_EQ(plain(card.findChild<QPushButton*>("revealResult")->text()), "Afficher dans le dossier");
}

TEST(Donation, TheLinkCarriesExactlyTheThreeParameters) {
  BundleInfo info;
  info.donationHost = "www.paypal.com";
  info.donationBusiness = "MAKER123";
  const std::optional<QUrl> link = Donation::url(info);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->scheme(), "https");
  EXPECT_EQ(link->host(), "www.paypal.com");
  EXPECT_EQ(link->path(), "/donate/");
  // The query must hold exactly these three items in this order, no more.
  const QList<QPair<QString, QString>> items = QUrlQuery(*link).queryItems();
  EXPECT_EQ(items, (QList<QPair<QString, QString>>{
                       {"business", "MAKER123"}, {"no_recurring", "1"}, {"currency_code", "EUR"}}));
  EXPECT_EQ(link->toString(),
            "https://www.paypal.com/donate/?business=MAKER123&no_recurring=1&currency_code=EUR");

  // An empty business or an empty host gives no link at all.
  BundleInfo missing = info;
  missing.donationBusiness.clear();
  EXPECT_FALSE(Donation::url(missing));
  missing = info;
  missing.donationHost.clear();
  EXPECT_FALSE(Donation::url(missing));
}

class CompletionSheetTest : public ::testing::Test {
 protected:
  // Donation info is filled so the sheet includes its donation part; after the completion is set,
  // one pass of the event loop lets the window create the sheet.
  void SetUp() override {
    info.donationHost = "www.paypal.com";
    info.donationBusiness = "MAKER123";
    model.setDesktopActions(&desktop);
    window = std::make_unique<MainWindow>(model, info);
    window->show();
    model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
    RepairModelInspector inspector(model);
    inspector.setResult(sampleResult());
    inspector.setStatus(Status::succeeded);
    model.setCompletion(RepairCompletion{sampleResult()});
    QApplication::processEvents();
    sheet = window->completionSheet();
    ASSERT_TRUE(sheet);
  }
  // Looks a button up by object name; null if the sheet has none.
  QPushButton* button(const char* identifier) { return sheet->findChild<QPushButton*>(identifier); }

  BundleInfo info;
  ScriptedDesktop desktop;
  RepairModel model;
  std::unique_ptr<MainWindow> window;
  CompletionSheet* sheet = nullptr;
};

TEST_F(CompletionSheetTest, ReturnAndEscapeCloseItAndDoNothingElse) {
  // Both keys are tried in one test, on two successive sheets.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
    // The Return pass closed the first sheet, so Escape needs a new completion and a new sheet.
    if (key == Qt::Key_Escape) {
      model.setCompletion(RepairCompletion{sampleResult()});
      QApplication::processEvents();
      sheet = window->completionSheet();
      ASSERT_TRUE(sheet);
    }
    EXPECT_TRUE(sheet->isVisible());
    // Either flag is enough for the sheet to block its window.
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
    // The focus on another button does not steal Return from "Continuer".
    button("completionReveal")->setFocus();
    QTest::keyClick(sheet, key);
    QApplication::processEvents();
    // Closing removes the sheet and the completion but keeps the result, with no desktop call
    // made.
    EXPECT_FALSE(window->completionSheet());
    EXPECT_FALSE(model.completion());
    EXPECT_TRUE(model.result());  // the result panel stays
    EXPECT_TRUE(desktop.revealed.empty());
    EXPECT_TRUE(desktop.opened.empty());
  }
}

TEST_F(CompletionSheetTest, RevealAndDonateKeepItOpenAndTheErrorLineFollowsTheBrowser) {
  QWidget* error = sheet->findChild<QWidget*>("donationOpenError");
  EXPECT_EQ(sheet->objectName(), "repairCompletion");
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->findChild<FileNameView*>("completionFileName")->name(), "clip_REPARE.MP4");
  EXPECT_FALSE(error->isVisibleTo(sheet));

  QTest::mouseClick(button("completionReveal"), Qt::LeftButton);
  EXPECT_EQ(desktop.revealed, std::vector<QUrl>{QUrl::fromLocalFile("/exports/clip_REPARE.MP4")});

  // The first donation open fails and shows the error line; the second succeeds and hides it.
  desktop.openAnswers = {false, true};
  QTest::mouseClick(button("donateAfterRepair"), Qt::LeftButton);
  EXPECT_TRUE(error->isVisibleTo(sheet));
  EXPECT_TRUE(sheet->donationError());
  QTest::mouseClick(button("donateAfterRepair"), Qt::LeftButton);
  EXPECT_FALSE(error->isVisibleTo(sheet));
  ASSERT_EQ(desktop.opened.size(), 2u);
  // Reveal does not use open, so the first opened URL is the donation link.
  EXPECT_EQ(desktop.opened[0], *Donation::url(info));
  // Neither action closes or replaces the sheet.
  EXPECT_EQ(window->completionSheet(), sheet);
  EXPECT_TRUE(sheet->isVisible());

  QTest::mouseClick(button("dismissCompletion"), Qt::LeftButton);
  QApplication::processEvents();
  // The dismiss button clears the completion.
  EXPECT_FALSE(model.completion());
}

TEST_F(CompletionSheetTest, ANewCompletionReplacesTheSheet) {
  RepairResult next = sampleResult();
  next.outputURL = "/exports/clip_REPARE-2.MP4";
  QTest::mouseClick(button("donateAfterRepair"), Qt::LeftButton);  // opens fine
  // The next open fails, leaving the sheet in its error state.
  desktop.openAnswers = {false};
  QTest::mouseClick(button("donateAfterRepair"), Qt::LeftButton);
  ASSERT_TRUE(sheet->donationError());
  // The new completion builds a fresh sheet: the error state is not carried over and the new file
  // name is shown.
  model.setCompletion(RepairCompletion{next});
  QApplication::processEvents();
  CompletionSheet* replaced = window->completionSheet();
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced->donationError());
  EXPECT_EQ(replaced->findChild<FileNameView*>("completionFileName")->name(), "clip_REPARE-2.MP4");
  EXPECT_TRUE(model.completion());
}

// A build whose maker named no donation page: the sheet offers nothing it cannot do.
TEST(CompletionSheet, WithoutADonationAddressThereIsNoDonationPart) {
  RepairModel model;
  ScriptedDesktop desktop;
  model.setDesktopActions(&desktop);
  // An empty BundleInfo gives no donation link, so the sheet leaves out that part.
  MainWindow window(model, BundleInfo{});
  window.show();
  RepairResult result = sampleResult();
  // A name long enough to need wrapping across lines.
  const QString longName =
      "DJI_20240817_0142_D_Vol-du-matin-au-dessus-des-falaises-d-Etretat-"
      "cote-ouest_REPARE-2.MP4";
  result.outputURL = "/exports/" + longName.toStdString();
  model.setCompletion(RepairCompletion{result});
  QApplication::processEvents();
  CompletionSheet* sheet = window.completionSheet();
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->findChild<QPushButton*>("donateAfterRepair"));
  EXPECT_FALSE(sheet->findChild<QWidget*>("donationOpenError"));
  for (QLabel* label : sheet->findChildren<QLabel*>()) {
    // No label mentions the payment service or a donation.
    EXPECT_FALSE(label->text().contains("PayPal") || label->text().contains("don "))
        << label->text().toStdString();
  }
  ASSERT_TRUE(sheet->findChild<QPushButton*>("dismissCompletion"));
  // Dismiss is the default button, so Return closes the sheet.
  EXPECT_TRUE(sheet->findChild<QPushButton*>("dismissCompletion")->isDefault());
  // The long name is whole, on at most three lines, inside the sheet.
  auto* name = sheet->findChild<FileNameView*>("completionFileName");
  ASSERT_TRUE(name);
  // The whole name is shown, wrapped on two or three lines.
  EXPECT_EQ(name->shownText(), longName);
  EXPECT_GE(name->lineCount(), 2);
  EXPECT_LE(name->lineCount(), 3);
  // The view is at least as tall as its text needs at its width, and its right edge stays within
  // the sheet.
  EXPECT_GE(name->height(), name->heightForWidth(name->width()));
  EXPECT_LE(name->mapTo(sheet, QPoint(name->width(), 0)).x(), sheet->width());
  QTest::keyClick(sheet, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(model.completion());
  // Return opened nothing on the desktop.
  EXPECT_TRUE(desktop.opened.empty());
}

}  // namespace
}  // namespace clipsalve
