// The window for every user: text tones that read in light and dark palettes and follow a
// theme switch, the drop zone's lines in their own tones, what a screen reader is told, the
// Tab key's path and the menu keys.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "model_inspector.h"
#include "ui/announcement.h"
#include "ui/appearance.h"
#include "ui/application_shell.h"
#include "ui/disclosure_button.h"
#include "ui/drop_zone.h"
#include "ui/main_window.h"
#include "ui/mnemonics.h"
#include "ui/script_fonts.h"
#include "ui/window_style.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

using Status = RepairModel::Status;
using Tone = Appearance::Tone;
using testing_support::ScriptedDesktop;

// A fixed light palette with a near-white window and black text, so the tone and contrast checks
// give the same answer whatever desktop theme the tests run under.
QPalette lightPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(239, 239, 239));
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::Button, QColor(239, 239, 239));
  palette.setColor(QPalette::ButtonText, Qt::black);
  return palette;
}

// The dark counterpart, with grey backgrounds and light text; the checks below run against both
// palettes to show that the tones follow the palette.
QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(45, 45, 45));
  palette.setColor(QPalette::WindowText, QColor(238, 238, 238));
  palette.setColor(QPalette::Base, QColor(30, 30, 30));
  palette.setColor(QPalette::Text, QColor(238, 238, 238));
  palette.setColor(QPalette::Button, QColor(55, 55, 55));
  palette.setColor(QPalette::ButtonText, QColor(238, 238, 238));
  return palette;
}

// Three passes of the event loop let deferred layouts, palette changes and repaints finish before
// a widget is grabbed or measured. One pass can leave events that were posted during that same
// pass still queued.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The darkest pixel a widget paints, by lightness.
int darkest(QWidget* widget) {
  // The widget is rendered into an image and every pixel is scanned. Starting from 255, the lowest
  // lightness wins, so black text gives a value near 0 and a lighter tone gives a higher one.
  const QImage image = widget->grab().toImage();
  int lowest = 255;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      lowest = std::min(lowest, image.pixelColor(x, y).lightness());
  }
  return lowest;
}

// For each palette and each of the four tones, the tone's colour must reach 4.5:1 against every
// background that Appearance::textBackgrounds lists for that palette.
TEST(Tones, ReadAtFourAndAHalfToOneInLightAndDarkPalettes) {
  for (const auto& [name, palette] :
       {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
    for (const auto& [toneName, tone] :
         {std::pair{"secondary", Tone::secondary}, std::pair{"tertiary", Tone::tertiary},
          std::pair{"accent", Tone::accent}, std::pair{"orange", Tone::orange}}) {
      const QColor color = Appearance::tone(tone, palette);
      for (const QColor& background : Appearance::textBackgrounds(palette)) {
        EXPECT_GE(Appearance::contrast(color, background), 4.5)
            << name << " " << toneName << " " << color.name().toStdString() << " on "
            << background.name().toStdString();
      }
    }
    // The tones keep their order: tertiary no stronger than secondary.
    EXPECT_LE(Appearance::contrast(Appearance::tone(Tone::tertiary, palette),
                                   palette.color(QPalette::Window)),
              Appearance::contrast(Appearance::tone(Tone::secondary, palette),
                                   palette.color(QPalette::Window)))
        << name;
  }
  // The colour names stay what they are: the accent and the orange themselves are untouched.
  EXPECT_EQ(Appearance::accent(), QColor::fromRgbF(0.04f, 0.60f, 0.52f));
  // This pins the scale of the contrast function: black on white is the top of the range, 21:1,
  // within a hundredth.
  EXPECT_NEAR(Appearance::contrast(Qt::black, Qt::white), 21.0, 0.01);
}

// Each test gets a fresh model wired to the scripted desktop, and a window built on that model and
// shown in the light palette. The members are built in declaration order, so the inspector and the
// window come after the model they refer to.
class WindowAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setDesktopActions(&desktop);
    window.setPalette(lightPalette());
    window.show();
    settle();
  }
  // A default palette is put back, so the next test's window does not start from the palette this
  // test set.
  void TearDown() override { window.setPalette(QPalette()); }

  ScriptedDesktop desktop;
  RepairModel model;
  RepairModelInspector inspector{model};
  MainWindow window{model, BundleInfo{}};
};

// Labels inside the drop zone sit in a button, whose text colour would paint them all black.
TEST_F(WindowAccessTest, TheDropZoneLinesPaintInTheirTonesAndDimWhileARunGoesOn) {
  // The drop zone is found by its object name; the checks below rely on it showing three text
  // lines.
  auto* zone = window.findChild<DropZone*>("chooseVideo");
  ASSERT_TRUE(zone);
  fixtures::TemporaryFolder folder{"clipsalve-ui-tones"};
  // This gathers the zone's visible labels that have text and no image, so an icon label is not
  // counted as a line.
  const auto labelsOf = [&] {
    std::vector<QLabel*> lines;
    for (QLabel* label : zone->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty() && label->pixmap().isNull())
        lines.push_back(label);
    }
    return lines;
  };
  // The zone is checked once with no file chosen and once after a file is selected, because its
  // lines change text between the two.
  for (const bool withInput : {false, true}) {
    SCOPED_TRACE(withInput ? "with a video" : "without a video");
    if (withInput) {
      // The recordings are built once per program; this call makes sure they exist before their
      // damaged clip is selected.
      testing_support::Recordings::get();  // any file with a size
      model.select(testing_support::url(testing_support::Recordings::get().damaged));
    }
    settle();
    const std::vector<QLabel*> lines = labelsOf();
    ASSERT_EQ(lines.size(), 3u);
    // The first line is the title in the text colour; the others are secondary or tertiary.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]->text().toStdString());
      // A darkest pixel above 60 shows that the line was not painted in the button's black text
      // colour, which each tone has to override.
      EXPECT_GT(darkest(lines[i]), 60) << "painted black";
      const QColor painted = lines[i]->palette().color(lines[i]->foregroundRole());
      // The label palette's foreground colour must still read at 4.5:1 on the light window
      // background.
      EXPECT_GE(Appearance::contrast(painted, lightPalette().color(QPalette::Window)), 4.5);
    }
    // The title's darkest pixel while it is enabled, kept for comparison once the running status
    // dims it.
    const int enabled = darkest(lines[0]);
    inspector.setStatus(Status::running);
    settle();
    // Dimmed means more than 40 lighter than before: a title whose darkest pixel was 10 must now
    // exceed 50.
    EXPECT_GT(darkest(lines[0]), enabled + 40) << "the title should look disabled";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const QColor painted =
          lines[i]->palette().color(QPalette::Disabled, lines[i]->foregroundRole());
      // The disabled colours of the secondary lines fall below 4.5:1, so they dim along with the
      // title instead of keeping their reading contrast.
      EXPECT_LT(Appearance::contrast(painted, lightPalette().color(QPalette::Window)), 4.5);
    }
    // The model goes back to idle, so the next pass starts from an undimmed zone.
    inspector.setStatus(Status::idle);
  }
}

// Each palette set on the window must leave the hint in the secondary tone and the version in the
// tertiary tone computed for that palette. Dark then light checks both directions of a switch.
TEST_F(WindowAccessTest, ATHemeSwitchRepaintsEveryTone) {
  auto* hint = window.findChild<QLabel*>("hint");
  auto* version = window.findChild<QLabel*>("footerVersion");
  ASSERT_TRUE(hint && version);
  for (const QPalette& palette : {darkPalette(), lightPalette()}) {
    window.setPalette(palette);
    settle();
    EXPECT_EQ(hint->palette().color(QPalette::WindowText),
              Appearance::tone(Tone::secondary, palette));
    EXPECT_EQ(version->palette().color(QPalette::WindowText),
              Appearance::tone(Tone::tertiary, palette));
    EXPECT_GE(Appearance::contrast(hint->palette().color(QPalette::WindowText),
                                   palette.color(QPalette::Window)),
              4.5);
  }
}

// What a screen reader is told, and what it finds when it looks: the status regions with
// their roles and names. (Offscreen there is no accessibility bus to listen on, so the
// announcements are heard through the window's own listener.)
TEST_F(WindowAccessTest, AScreenReaderHearsTheRepairProgressFailAndSucceed) {
  // One record per announcement: the object name of the region that spoke, what it said, and
  // whether it was polite or an alert.
  struct Heard {
    QString region;
    QString text;
    Announcement kind;
  };
  std::vector<Heard> heard;
  // This replaces the window's announcement listener for this test. It is cleared at the end,
  // because the lambda captures this local vector by reference.
  setAnnouncementListener([&](QWidget* region, const QString& text, Announcement kind) {
    heard.push_back({region->objectName(), text, kind});
  });
  // The accessible name a screen reader finds on the region, or an empty string when Qt returns no
  // interface for it.
  const auto nameOf = [&](const char* region) {
    QAccessibleInterface* face =
        QAccessible::queryAccessibleInterface(window.findChild<QWidget*>(QLatin1String(region)));
    return face ? face->text(QAccessible::Name) : QString();
  };
  // Unlike nameOf, this dereferences the interface without checking it, so the region must exist.
  const auto roleOf = [&](const char* region) {
    return QAccessible::queryAccessibleInterface(window.findChild<QWidget*>(QLatin1String(region)))
        ->role();
  };

  // The path need not exist on disk: here the model only records the selection.
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  inspector.setStatus(Status::running);
  inspector.setProgress(RepairProgress(0.2, "Analyse du fichier", "Lecture des en-têtes"));
  settle();
  auto* bar = window.findChild<QProgressBar*>("progressBar");
  EXPECT_EQ(bar->accessibleName(), "Analyse du fichier");
  EXPECT_EQ(bar->accessibleDescription(), "Lecture des en-têtes");
  EXPECT_EQ(roleOf("repairProgress"), QAccessible::StatusBar);
  EXPECT_EQ(nameOf("repairProgress"), "Analyse du fichier");
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().text, "Analyse du fichier");
  EXPECT_EQ(heard.back().kind, Announcement::polite);

  const std::size_t told = heard.size();
  // Same stage name with a new detail: no new announcement is made, because a stage is told once
  // per name.
  inspector.setProgress(RepairProgress(0.3, "Analyse du fichier", "Lecture des images"));
  settle();
  EXPECT_EQ(heard.size(), told) << "a stage is told once";
  // With no fraction the progress is indeterminate. A new stage name is announced again and also
  // renames the bar.
  inspector.setProgress(RepairProgress(std::nullopt, "Vérification intégrale", ""));
  settle();
  EXPECT_EQ(heard.back().text, "Vérification intégrale");
  EXPECT_EQ(bar->accessibleName(), "Vérification intégrale");

  // The error text is set before the status, so the alert carries both the failure heading and the
  // cause, joined by a line break.
  inspector.setErrorText("Le contrôle de la structure du MP4 a échoué.");
  inspector.setStatus(Status::failed);
  settle();
  EXPECT_EQ(heard.back().region, "repairError");
  EXPECT_EQ(heard.back().kind, Announcement::alert);
  EXPECT_EQ(heard.back().text,
            "La réparation n’a pas abouti\nLe contrôle de la structure du MP4 a échoué.");
  EXPECT_EQ(roleOf("repairError"), QAccessible::AlertMessage);
  EXPECT_EQ(nameOf("repairError"), heard.back().text);

  // Cancelling speaks from its own region, with the notification role rather than the alert role.
  inspector.setStatus(Status::cancelled);
  settle();
  EXPECT_EQ(heard.back().region, "repairCancelled");
  EXPECT_EQ(heard.back().text, "Réparation arrêtée. Votre fichier d’origine est intact.");
  EXPECT_EQ(roleOf("repairCancelled"), QAccessible::Notification);

  // Only the file name of outputURL, without its folder, reaches the success announcement after
  // the heading.
  RepairResult result;
  result.outputURL = "/exports/clip_REPARE.MP4";
  result.duration = 1;
  inspector.setResult(result);
  inspector.setStatus(Status::succeeded);
  settle();
  EXPECT_EQ(heard.back().region, "repairSuccess");
  EXPECT_EQ(heard.back().text, "Votre vidéo est récupérée\nclip_REPARE.MP4");
  EXPECT_EQ(nameOf("repairSuccess"), heard.back().text);
  // The listener is detached before the vector it writes into goes out of scope.
  setAnnouncementListener(nullptr);
}

// The options header exposes expandable and expanded states. A mouse click and the accessible
// press action toggle the same state, and the window's optionsExpanded follows it.
TEST_F(WindowAccessTest, SectionHeadersTellWhetherTheyAreOpen) {
  auto* toggle = window.findChild<DisclosureButton*>("optionsToggle");
  ASSERT_TRUE(toggle);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->text(QAccessible::Name), "Options d’enregistrement");
  EXPECT_TRUE(face->state().expandable);
  EXPECT_FALSE(face->state().expanded);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(face->state().expanded);
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(face->state().expanded);
  EXPECT_FALSE(window.optionsExpanded());
}

// Every stop of the Tab key is something the user can see, and the path comes back round.
TEST_F(WindowAccessTest, TheTabKeyStopsOnlyOnWhatCanBeSeen) {
  // A selected file and open options make the start button and the option fields visible, so the
  // Tab path runs through them.
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  window.setOptionsExpanded(true);
  // Keyboard focus moves only within the active window, so the window is made active before focus
  // is placed.
  QApplication::setActiveWindow(&window);
  auto* start = window.findChild<QPushButton*>("startRepair");
  start->setFocus();
  settle();
  ASSERT_EQ(QApplication::focusWidget(), start);
  std::vector<QString> path;
  // At most 30 presses are made. The loop stops as soon as focus returns to the start button, and
  // the check after the loop fails if it never does.
  for (int step = 0; step < 30; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    path.push_back(focus->objectName());
    EXPECT_TRUE(focus->isVisible()) << focus->objectName().toStdString();
    // The scroll area that holds the column must not take a Tab stop of its own.
    EXPECT_FALSE(qobject_cast<QScrollArea*>(focus)) << "the column itself";
    if (focus == start) break;
  }
  EXPECT_EQ(QApplication::focusWidget(), start) << "the path does not come back";
  ASSERT_FALSE(path.empty());
  // Wrapping round from the start button, the first stop is the drop zone.
  EXPECT_EQ(path.front(), "chooseVideo");
}

// The focus shows as a ring at 3:1 against the button's fill and the window around it, on the
// prominent and flat buttons and the section headers, light and dark; white reads on the
// prominent fill at 4.5:1.
TEST_F(WindowAccessTest, TheFocusRingStandsOutOnEveryKindOfButton) {
  // White label text on the prominent fill must read at 4.5:1, independent of the palette.
  EXPECT_GE(Appearance::contrast(Qt::white, WindowStyle::prominentFill()), 4.5);
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  RepairResult result;
  result.outputURL = "/videos/clip_REPARE.MP4";
  result.reportURL = "/videos/clip_REPARE_rapport.txt";
  for (const auto& [name, palette] :
       {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
    SCOPED_TRACE(name);
    // As the desktop's theme gives it, to every window.
    QApplication::setPalette(palette);
    window.setPalette(palette);
    for (const char* identifier : {"startRepair", "optionsToggle", "openReport"}) {
      SCOPED_TRACE(identifier);
      // The report button is shown only after success, so the model is moved to succeeded before
      // that button is checked.
      if (std::string(identifier) == "openReport") {
        inspector.setResult(result);
        inspector.setStatus(Status::succeeded);
      }
      settle();
      auto* button = window.findChild<QAbstractButton*>(QLatin1String(identifier));
      ASSERT_TRUE(button && button->isVisible());
      // On the button's left edge, inside it, and outside it.
      const QPoint edge = button->mapTo(&window, QPoint(0, button->height() / 2));
      const auto pixels = [&] {
        const QImage shot = window.grab().toImage();
        return std::tuple{shot.pixelColor(edge + QPoint(1, 0)),
                          shot.pixelColor(edge + QPoint(5, 0)),
                          shot.pixelColor(edge - QPoint(3, 0))};
      };
      // Focus goes to the window first, so the first sample shows the button without focus.
      window.setFocus();
      settle();
      const auto [ringBefore, fillBefore, outsideBefore] = pixels();
      button->setFocus();
      settle();
      // The pixels are sampled again with focus on the button. The ring pixel must stand out at
      // 3:1 from the fill, from the window beside it, and from the same pixel before the focus.
      const auto [ring, fill, outside] = pixels();
      EXPECT_GE(Appearance::contrast(ring, fill), 3.0)
          << ring.name().toStdString() << " on " << fill.name().toStdString();
      EXPECT_GE(Appearance::contrast(ring, outside), 3.0)
          << ring.name().toStdString() << " beside " << outside.name().toStdString();
      // Without the focus, the ring is not there: it is the focus that draws it.
      EXPECT_GE(Appearance::contrast(ringBefore, ring), 3.0)
          << ringBefore.name().toStdString() << " then " << ring.name().toStdString();
      (void)fillBefore;
      (void)outsideBefore;
    }
    // No result and idle status hide the report button again before the next palette.
    inspector.setResult(std::nullopt);
    inspector.setStatus(Status::idle);
  }
  // The default application palette is restored here, because TearDown resets only the window's
  // palette.
  QApplication::setPalette(QPalette());
}

// Each case gives the label, its English text, the letters already taken and the expected result
// of Mnemonics::mark. Latin and Cyrillic labels mark one of their own letters: with a and l taken,
// "Afficher" and "les" give way to "&sources", and "À propos" gets "&propos". Japanese and Korean
// get an English letter in brackets; with h taken, "Help" yields E. A literal & is doubled, so it
// is not read as a mark.
TEST(Mnemonics, EachLetterOnceInTheScriptOfTheLanguage) {
  struct Case {
    const char* text;
    const char* english;
    QString taken;
    const char* marked;
  };
  const Case cases[] = {
      {"Fichier", "File", "", "&Fichier"},
      {"Aide", "Help", "f", "&Aide"},
      {"Choisir une vidéo…", "Choose a Video…", "", "&Choisir une vidéo…"},
      {"Quitter", "Quit", "c", "&Quitter"},
      {"À propos de Clipsalve", "About Clipsalve", "", "À &propos de Clipsalve"},
      {"Afficher les sources complètes…", "Show the Complete Sources…", "al",
       "Afficher les &sources complètes…"},
      {"Справка", "Help", "", "&Справка"},
      {"ファイル", "File", "", "ファイル(&F)"},
      {"動画を選択…", "Choose a Video…", "", "動画を選択(&C)…"},
      {"도움말", "Help", "h", "도움말(&E)"},
      {"Save & Quit", "Save & Quit", "s", "Save && &Quit"},
  };
  for (const Case& c : cases) {
    // The taken letters become a set, one QChar for each character of the case's string.
    QSet<QChar> taken;
    for (const QChar letter : c.taken) taken.insert(letter);
    EXPECT_EQ(Mnemonics::mark(QString::fromUtf8(c.text), QString::fromUtf8(c.english), taken),
              QString::fromUtf8(c.marked));
  }
}

// "none" stands for a system with only Latin and Cyrillic fonts. There French and Russian are
// kept, while Japanese, Korean and both Chinese scripts fall back to English. With every writing
// system available, each language is kept.
TEST(ScriptFonts, ALanguageWithoutItsFontFallsBackToEnglish) {
  const auto none = [](QFontDatabase::WritingSystem system) {
    return system == QFontDatabase::Latin || system == QFontDatabase::Cyrillic;
  };
  const auto all = [](QFontDatabase::WritingSystem) { return true; };
  for (const auto& [code, without, with] :
       {std::tuple{"fr", "fr", "fr"}, std::tuple{"ru", "ru", "ru"}, std::tuple{"ja", "en", "ja"},
        std::tuple{"ko", "en", "ko"}, std::tuple{"zh-Hans", "en", "zh-Hans"},
        std::tuple{"zh-Hant", "en", "zh-Hant"}}) {
    EXPECT_EQ(ScriptFonts::displayableLanguage(code, none), without) << code;
    EXPECT_EQ(ScriptFonts::displayableLanguage(code, all), with) << code;
  }
}

// Headings keep their weight in Chinese, Japanese and Korean, whose fonts often have one face
// only: they ask for bold, which the renderer thickens; other scripts keep their semibold.
TEST(ScriptFonts, HeadingsKeepTheirWeightInEveryScript) {
  // A 15-pixel base font from which headline and caption are derived; the language is chosen
  // through the override.
  QFont base;
  base.setPixelSize(15);
  for (const auto& [code, weight] :
       {std::pair{"fr", QFont::DemiBold}, std::pair{"ru", QFont::DemiBold},
        std::pair{"ja", QFont::Bold}, std::pair{"ko", QFont::Bold},
        std::pair{"zh-Hans", QFont::Bold}, std::pair{"zh-Hant", QFont::Bold}}) {
    // The override selects which script's weight rule Appearance applies to the derived fonts.
    L10n::setLanguageOverride(std::string(code));
    EXPECT_EQ(Appearance::headline(base).weight(), weight) << code;
    EXPECT_EQ(Appearance::caption(base).weight(), QFont::Normal) << code;
  }
  // Drawn, the heading holds more ink than the body text.
  L10n::setLanguageOverride("ja");
  // This sums the darkness, 255 minus lightness, of every pixel of a label drawn in the given
  // font, as a measure of ink.
  const auto ink = [](const QFont& font) {
    QLabel label(QStringLiteral("参照動画"));
    label.setFont(font);
    label.adjustSize();
    const QImage image = label.grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) dark += 255 - image.pixelColor(x, y).lightness();
    return dark;
  };
  const int body = ink(base);
  const int heading = ink(Appearance::headline(base));
  // The override is reset to French before the comparison, so later tests do not run with Japanese
  // rules.
  L10n::setLanguageOverride("fr");
  // The heading must carry over 10% more ink than the body text: a body of 10000 needs a heading
  // above 11000. Integer division rounds the threshold down.
  EXPECT_GT(heading, body * 11 / 10) << heading << " against " << body;
}

}  // namespace
}  // namespace clipsalve
