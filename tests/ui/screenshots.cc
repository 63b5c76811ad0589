// Renders the main window offscreen in each of its states, in the eleven languages, into
// build/screenshots/ (one PNG per state and language; the default size in French and English,
// the minimum size in every language), for the README and for review. The bundle's own
// Info.json is used, as an installation has it: a build without a donation address shows the
// completion sheet without its donation part. Run by `make screenshots`, never by `make test`.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "engine/card_survey.h"
#include "model_inspector.h"
#include "support/l10n.h"
#include "ui/application_shell.h"
#include "ui/completion_sheet.h"
#include "ui/main_window.h"
#include "ui/repair_model.h"

namespace fs = std::filesystem;
using namespace clipsalve;
using Status = RepairModel::Status;

namespace {

struct Scene {
  const char* name;
  QSize size;
};

// People rename drone clips after where they flew: 95 characters without a space.
const std::string kLongName =
    "DJI_20240817_0142_D_Vol-du-matin-au-dessus-des-falaises-d-Etretat-cote-ouest_REPARE-2.MP4";

// A dark desktop theme, as Breeze Dark or Adwaita-dark set it.
QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(42, 46, 50));
  palette.setColor(QPalette::WindowText, QColor(252, 252, 252));
  palette.setColor(QPalette::Base, QColor(27, 30, 32));
  palette.setColor(QPalette::AlternateBase, QColor(35, 38, 41));
  palette.setColor(QPalette::Text, QColor(252, 252, 252));
  palette.setColor(QPalette::Button, QColor(49, 54, 59));
  palette.setColor(QPalette::ButtonText, QColor(252, 252, 252));
  palette.setColor(QPalette::Highlight, QColor(61, 174, 233));
  palette.setColor(QPalette::HighlightedText, QColor(252, 252, 252));
  palette.setColor(QPalette::ToolTipBase, QColor(49, 54, 59));
  palette.setColor(QPalette::ToolTipText, QColor(252, 252, 252));
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, QColor(110, 113, 116));
  return palette;
}

RepairResult sampleResult(const fs::path& folder,
                          const std::string& name = "DJI_20240817_0142_D_REPARE.MP4") {
  RepairResult result;
  result.outputURL = folder / name;
  result.reportURL = folder / "DJI_20240817_0142_D_REPARE_rapport.txt";
  result.duration = 127.53;
  result.width = 3840;
  result.height = 2160;
  result.frameRate = 29.97;
  result.frames = 3822;
  result.method = "untrunc · vidéo de référence";
  result.noteKinds = {RepairNoteKind::terminalFrameDropped, RepairNoteKind::djiMetadataOmitted};
  return result;
}

// Four passes of the event loop let pending layout and paint events land before the widget is
// grabbed; the path is printed so a run lists every picture it wrote.
void save(QWidget& widget, const fs::path& file) {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  widget.grab().save(QString::fromStdString(file.string()));
  std::cout << file.string() << "\n";
}

// A German table whose every entry is the French key followed by half of itself again.
void writeLongTable(const fs::path& folder) {
  // With CLIPSALVE_SOURCE_DIR unset, the French tables are looked for under the current directory.
  const char* source = std::getenv("CLIPSALVE_SOURCE_DIR");
  fs::create_directories(folder / "de.lproj");
  for (const char* table : {"UI", "Engine"}) {
    QFile file(QString::fromStdString((fs::path(source ? source : ".") / "app/resources/fr.lproj" /
                                       (std::string(table) + ".json"))
                                          .string()));
    QJsonObject entries;
    // A table that cannot be opened leaves entries empty, so an empty JSON object is written for
    // it and the run goes on.
    if (file.open(QIODevice::ReadOnly)) entries = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject longer;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      QString extra = entry.key();
      // Placeholders from a percent sign up to the next space are dropped from the padding only,
      // so no entry gains an extra placeholder. For example, "Fichier %1 ouvert" gives "Fichier
      // ouvert", whose first 7 characters, trimmed, make "Fichier %1 ouvert Fichier".
      extra.remove(QRegularExpression(QStringLiteral("%[^ ]*")));
      longer.insert(entry.key(),
                    entry.key() + QLatin1Char(' ') + extra.left(extra.size() / 2).trimmed());
    }
    QFile target(
        QString::fromStdString((folder / "de.lproj" / (std::string(table) + ".json")).string()));
    // A failed write is ignored, as a failed read is above.
    if (target.open(QIODevice::WriteOnly)) target.write(QJsonDocument(longer).toJson());
  }
}

// One picture with every minimum-size state of a language, at half size, to look through a
// language at a glance: contact-<language>.png.
void contactSheet(const fs::path& out, const std::string& language,
                  const std::vector<fs::path>& pictures) {
  // An empty list writes no sheet and prints nothing.
  if (pictures.empty()) return;
  const int columns = 4;
  // Every cell is half the size of the first picture; any picture of another size is scaled into
  // that cell.
  const QSize cell = QImage(QString::fromStdString(pictures.front().string())).size() / 2;
  // Ceiling division: the 18 scenes drawn per size give (18 + 3) / 4 = 5 rows, and the last row
  // has two pictures on white.
  const int rows = int(pictures.size() + columns - 1) / columns;
  QImage sheet(cell.width() * columns, cell.height() * rows, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Pictures go row by row in the order the scenes ran, not in file-name order: picture 5 lands in
  // column 1 of row 1.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const QImage picture(QString::fromStdString(pictures[i].string()));
    painter.drawImage(
        QRect(QPoint(int(i % columns) * cell.width(), int(i / columns) * cell.height()), cell),
        picture);
  }
  const fs::path file = out / ("contact-" + language + ".png");
  sheet.save(QString::fromStdString(file.string()));
  std::cout << file.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform already set in the environment. Only when none is set
  // does the run use the offscreen one.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  const char* build = std::getenv("CLIPSALVE_BUILD_DIR");
  // Without CLIPSALVE_BUILD_DIR, the pictures go to ./screenshots.
  const fs::path out = fs::path(build ? build : ".") / "screenshots";
  fs::create_directories(out);

  // A damaged video and a reference that exist, so the window shows real names and sizes.
  const fs::path media = out / "media";
  fs::create_directories(media);
  const fs::path damaged = media / "DJI_20240817_0142_D.MP4";
  const fs::path reference = media / "DJI_20240816_0931_D.MP4";
  // The two sizes are 700 × 1 048 576 and 12 × 1 048 576 bytes, so the window shows 700 MiB and 12
  // MiB.
  for (const auto& [file, size] :
       {std::pair{damaged, 734'003'200}, std::pair{reference, 12'582'912}}) {
    // Opening creates or truncates the file, so each run starts from an empty file before it is
    // resized.
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, size);  // sparse: nothing is written
  }

  const char* bundleRoot = std::getenv("CLIPSALVE_BUNDLE");
  // Read once and shared by every shell built below; whether the completion sheet has its donation
  // part follows from it.
  const BundleInfo info = BundleInfo::read(bundleRoot ? bundleRoot : ".");
  // Kept before any change so the light palette can be put back after the dark scenes of each
  // size.
  const QPalette lightPalette = QApplication::palette();
  // "long": every text half as long again as its French key, in German, whose words run
  // longest: a stress test of the layout at the minimum size before the translations exist.
  const fs::path longTexts = out / "long-texts";
  // Written once, before the language loop, and only read when the "long" language comes round.
  writeLongTable(longTexts);
  for (const char* language :
       {"fr", "en", "de", "es", "it", "pt", "ru", "ja", "ko", "zh-Hans", "zh-Hant", "long"}) {
    const bool stress = std::string(language) == "long";
    // "long" reuses the German override so the language stays German, while the next call points
    // it at the generated tables instead of the bundle's.
    L10n::setLanguageOverride(std::string(stress ? "de" : language));
    const char* bundle = std::getenv("CLIPSALVE_BUNDLE");
    L10n::setResourceDirectory(stress ? longTexts
                                      : fs::path(bundle ? bundle : ".") / "Contents" / "Resources");
    // The default QLocale follows the chosen language, so numbers and sizes Qt formats in each
    // scene use that language's conventions.
    QLocale::setDefault(QLocale(QString::fromStdString(L10n::locale())));
    std::vector<fs::path> minimumPictures;
    for (const QSize size : {MainWindow::defaultSize, MainWindow::minimumContentSize}) {
      const bool everySize = std::string(language) == "fr" || std::string(language) == "en";
      // Only French and English are drawn at the default size, so they give 36 pictures each and
      // every other language gives 18.
      if (!everySize && size == MainWindow::defaultSize) continue;
      // For example "-fr.png" at the default size and "-de-minimum.png" at the minimum one.
      const std::string suffix = std::string("-") + language +
                                 (size == MainWindow::defaultSize ? "" : "-minimum") + ".png";
      // Each scene builds a fresh shell, model and window, so no state carries from one scene to
      // the next. prepare runs before the window is sized and shown.
      const auto scene = [&](const char* name, const auto& prepare) {
        ClipsalveApp shell({QStringLiteral("clipsalve")}, info, nullptr, media);
        RepairModel& model = shell.model();
        MainWindow& window = shell.window();
        RepairModelInspector inspector(model);
        prepare(model, inspector, window);
        // The menu bar's height is added so that the area below it, not the whole window, gets the
        // scene's size.
        window.resize(size.width(), size.height() + window.menuBar()->sizeHint().height());
        shell.show();
        // These passes also run the zero-delay timers that prepare queued, such as the focus and
        // scroll changes, so those take effect after showing and before the grab.
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        if (CompletionSheet* sheet = window.completionSheet()) {
          // The sheet is a separate window: draw it over the window's picture.
          QPixmap picture = window.grab();
          {
            QPainter painter(&picture);
            // A black fill at alpha 90 of 255 darkens the window behind the sheet.
            painter.fillRect(picture.rect(), QColor(0, 0, 0, 90));
            const QPixmap overlay = sheet->grab();
            // Centred across the width and 40 pixels from the top.
            painter.drawPixmap((picture.width() - overlay.width()) / 2, 40, overlay);
          }
          picture.save(QString::fromStdString((out / (std::string(name) + suffix)).string()));
          std::cout << (out / (std::string(name) + suffix)).string() << "\n";
        } else {
          save(window, out / (std::string(name) + suffix));
        }
        // Only minimum-size pictures feed the contact sheet, which is made once both sizes are
        // done.
        if (size == MainWindow::minimumContentSize) {
          minimumPictures.push_back(out / (std::string(name) + suffix));
        }
      };
      const QUrl input = QUrl::fromLocalFile(QString::fromStdString(damaged.string()));
      const QUrl ref = QUrl::fromLocalFile(QString::fromStdString(reference.string()));

      scene("01-idle-empty", [](RepairModel&, RepairModelInspector&, MainWindow&) {});
      // The start button with the keyboard's focus: its ring.
      scene("02-idle-file-reference", [&](RepairModel& m, RepairModelInspector&, MainWindow& w) {
        m.select(input);
        m.setReference(ref);
        // Deferred until the event loop runs after show; "startRepair" is looked up by object
        // name, so renaming that button makes findChild return null here.
        QTimer::singleShot(0, &w, [&w] { w.findChild<QWidget*>("startRepair")->setFocus(); });
      });
      scene("03-options-manual-rate", [&](RepairModel& m, RepairModelInspector&, MainWindow& w) {
        m.select(input);
        m.setReference(ref);
        m.setCadence("29.97");
        m.setOutputDirectory(QUrl::fromLocalFile("/home/pilote/Vidéos/Réparées"));
        w.setOptionsExpanded(true);
      });
      scene("04-running", [&](RepairModel& m, RepairModelInspector& i, MainWindow& w) {
        m.select(input);
        // The inspector sets the status, events and progress directly, so no repair is run for any
        // of these states.
        i.setStatus(Status::running);
        i.setEvents({QString::fromStdString(L10n::engine("Analyse du fichier")),
                     QString::fromStdString(L10n::engine("Vérification intégrale"))});
        i.setProgress(RepairProgress(0.42, L10n::engine("Vérification intégrale"),
                                     L10n::engine("Décodage de toutes les images…")));
        w.setDetailsExpanded(true);
      });
      scene("05-failed", [&](RepairModel& m, RepairModelInspector& i, MainWindow& w) {
        m.select(input);
        i.setErrorText(
            QString::fromStdString(L10n::engine(
                "La réparation avec référence a échoué. Vérifiez que la caméra et les réglages "
                "correspondent.")) +
            "\n\n[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] moov atom not found");
        i.setStatus(Status::failed);
        i.setEvents({QString::fromStdString(L10n::engine("Analyse du fichier")),
                     QString::fromStdString(L10n::engine("Analyse de la référence"))});
        w.setDetailsExpanded(true);  // the step that failed, marked as such, in view
        QTimer::singleShot(0, &w, [&w] {
          // Deferred so the maximum is read after show has laid out the expanded details, putting
          // the bottom of the column in view.
          w.column()->verticalScrollBar()->setValue(w.column()->verticalScrollBar()->maximum());
        });
      });
      scene("06-already-readable", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        i.setInputAlreadyReadable(true);
        i.setErrorText(QString::fromStdString(RepairFailure::alreadyReadable().description()));
        i.setStatus(Status::failed);
      });
      scene("07-cancelled", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        i.setStatus(Status::cancelled);
        i.setEvents({"Analyse du fichier", "Vérification intégrale"});
      });
      scene("08-succeeded", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        i.setResult(sampleResult(media));
        i.setStatus(Status::succeeded);
        i.setEvents({"Analyse du fichier", "Vérification intégrale", "Réparation terminée"});
      });
      scene("09-completion-sheet", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        i.setResult(sampleResult(media));
        i.setStatus(Status::succeeded);
        // setCompletion is what sets this scene apart from 08. When the window then has a
        // completion sheet, the overlay branch of scene draws it.
        m.setCompletion(RepairCompletion{sampleResult(media)});
      });
      // A phone's portrait video: the size it plays at.
      scene("08b-succeeded-rotated", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        RepairResult turned = sampleResult(media);
        turned.width = 1920;
        turned.height = 1080;
        // The stored size is landscape 1920 × 1080; with a rotation of 90 the window is expected
        // to show the size the video plays at.
        turned.rotation = 90;
        i.setResult(turned);
        i.setStatus(Status::succeeded);
      });
      // A renamed clip: its 95-character name in the result panel and the sheet.
      scene("10-long-name", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        i.setResult(sampleResult(media, kLongName));
        i.setStatus(Status::succeeded);
      });
      scene("11-completion-long-name", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        i.setResult(sampleResult(media, kLongName));
        i.setStatus(Status::succeeded);
        m.setCompletion(RepairCompletion{sampleResult(media, kLongName)});
      });
      // A failure with the options open: the card is scrolled into view.
      scene("12-failed-options", [&](RepairModel& m, RepairModelInspector& i, MainWindow& w) {
        m.select(input);
        m.setReference(ref);
        m.setCadence("29.97");
        w.setOptionsExpanded(true);
        i.setEvents({"Analyse du fichier", "Analyse de la référence"});
        i.setErrorText(QString::fromStdString(L10n::engine(
            "La réparation avec référence a échoué. Vérifiez que la caméra et les réglages "
            "correspondent.")));
        i.setStatus(Status::failed);
      });
      // Several videos: a batch under way, then its end with a failure selected.
      const auto cardEntries = [&](bool finished) {
        const auto entry = [&](const std::string& name, CardModel::State state) {
          CardModel::Entry made;
          made.file = QUrl::fromLocalFile(QString::fromStdString((media / name).string()));
          made.state = state;
          return made;
        };
        // The third and fourth entries change with finished: repairing becomes failed, and waiting
        // becomes repaired.
        std::vector<CardModel::Entry> entries = {
            entry("DJI_20240817_0141_D.MP4", CardModel::State::readable),
            entry("DJI_20240817_0142_D.MP4", CardModel::State::repaired),
            entry("DJI_20240817_0143_D.MP4",
                  finished ? CardModel::State::failed : CardModel::State::repairing),
            entry(kLongName.substr(0, kLongName.size() - 11) + ".MP4",
                  finished ? CardModel::State::repaired : CardModel::State::waiting),
            entry("DJI_20240817_0145_D.MP4", CardModel::State::readable)};
        entries[0].message = QString::fromStdString(RepairFailure::alreadyReadable().description());
        entries[1].result = sampleResult(media);
        // Each entry that is repaired, repairing or failed names the first, readable clip as its
        // reference; the fourth gains one only once the batch has finished.
        for (int k : finished ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2}) {
          entries[k].reference = entries[0].file;
          entries[k].referenceReason = QString::fromStdString(referenceReason(
              RecoveryReferenceChoice{localPath(entries[0].file), true, -2}));
        }
        // Set in both cases, so the failed entry of a finished batch still carries 0.42 and its
        // stage.
        entries[2].fraction = 0.42;
        entries[2].stage = QString::fromStdString(L10n::engine("Vérification intégrale"));
        if (finished) {
          entries[2].message = QString::fromStdString(L10n::engine(
              "La réparation avec référence a échoué. Vérifiez que la caméra et les réglages "
              "correspondent."));
          entries[3].result = sampleResult(media, kLongName);
        }
        return entries;
      };
      scene("15-card-running", [&](RepairModel&, RepairModelInspector& i, MainWindow&) {
        i.setCard(cardEntries(false), 1, true, 1, 3, 4);
      });
      scene("16-card-finished", [&](RepairModel&, RepairModelInspector& i, MainWindow&) {
        i.setCard(cardEntries(true), 2, false, 0, 0, 4);
      });
      // The desktop's dark theme: the options with the orange warning, then a failure.
      QApplication::setPalette(darkPalette());
      scene("13-dark-options", [&](RepairModel& m, RepairModelInspector&, MainWindow& w) {
        m.select(input);
        m.setReference(ref);
        m.setCadence("29.97");
        w.setOptionsExpanded(true);
      });
      scene("14-dark-succeeded", [&](RepairModel& m, RepairModelInspector& i, MainWindow&) {
        m.select(input);
        i.setResult(sampleResult(media));
        i.setStatus(Status::succeeded);
        i.setEvents({"Analyse du fichier", "Vérification intégrale", "Réparation terminée"});
      });
      scene("17-dark-card", [&](RepairModel&, RepairModelInspector& i, MainWindow&) {
        i.setCard(cardEntries(true), 1, false, 0, 0, 4);
      });
      // Without this the later sizes and languages would all start dark, since each loop pass
      // reuses the application palette.
      QApplication::setPalette(lightPalette);
    }
    // Runs once per language, after both sizes; French and English sheets hold only their
    // minimum-size pictures.
    contactSheet(out, language, minimumPictures);
  }
  // Returns 0 whatever happened, since failed saves and writes are not checked.
  return 0;
}
