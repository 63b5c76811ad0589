// The window at its minimum size, as a user with a small screen meets it: whatever the status
// panel shows after a change of state is in the visible part of the column, the column scrolls
// exactly as far as its content goes, and a long file name neither runs off the window nor
// loses its end.
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "model_inspector.h"
#include "ui/file_name_view.h"
#include "ui/main_window.h"
#include "ui/result_card.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

using Status = RepairModel::Status;
using testing_support::ScriptedDesktop;

// People rename drone clips after where they flew: 95 characters without a space.
const QString kLongName = QStringLiteral(
    "DJI_20240817_0142_D_Vol-du-matin-au-dessus-des-falaises-d-Etretat-cote-"
    "ouest_REPARE-2.MP4");

// Three event-loop passes let layouts and scroll ranges settle before any geometry is read.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The result has the given name, a report, a 3840 by 2160 size and two notes, so the success card
// is filled out. Only the file name varies; the folder is fixed.
RepairResult resultNamed(const QString& name) {
  RepairResult result;
  result.outputURL = std::filesystem::path("/exports") / name.toStdString();
  result.reportURL = "/exports/report.txt";
  result.duration = 127.5;
  result.width = 3840;
  result.height = 2160;
  result.frameRate = 29.97;
  result.noteKinds = {RepairNoteKind::terminalFrameDropped, RepairNoteKind::djiMetadataOmitted};
  return result;
}

// How much of `widget` the column's viewport shows, against the whole of it.
bool wholyInView(const MainWindow& window, QWidget* widget) {
  // True only when the widget's whole rectangle, mapped into viewport coordinates, lies inside the
  // viewport; a panel that is partly scrolled off gives false.
  QWidget* viewport = window.column()->viewport();
  const QRect area(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
  return viewport->rect().contains(area);
}

class WindowFitTest : public ::testing::Test {
 protected:
  // The window starts at its minimum size with a long file name, a reference, a cadence and the
  // options open, so the column overflows before any status appears.
  void SetUp() override {
    model.setDesktopActions(&desktop);
    window.resize(MainWindow::minimumContentSize);
    window.show();
    model.select(QUrl::fromLocalFile("/videos/" + kLongName));
    model.setReference(QUrl::fromLocalFile("/videos/reference.mp4"));
    model.setCadence("29.97");
    window.setOptionsExpanded(true);
    settle();
  }

  ScriptedDesktop desktop;
  RepairModel model;
  RepairModelInspector inspector{model};
  MainWindow window{model, BundleInfo{}};
};

TEST_F(WindowFitTest, EveryNewStateIsBroughtIntoView) {
  // The central widget must take exactly the minimum content size, or the checks would measure a
  // roomier window.
  ASSERT_EQ(window.centralWidget()->size(), MainWindow::minimumContentSize);
  struct Step {
    const char* name;
    std::function<void()> enter;
    const char* shown;
  };
  const Step steps[] = {
      {"running",
       [&] {
         inspector.setEvents({"Analyse du fichier", "Vérification intégrale"});
         inspector.setStatus(Status::running);
         inspector.setProgress(RepairProgress(0.4, "Vérification intégrale", "Décodage…"));
       },
       "repairProgress"},
      {"failed",
       [&] {
         // An error with 400 extra characters makes the error panel tall enough that it must be
         // scrolled into view.
         inspector.setErrorText("La réparation avec référence a échoué.\n\n" + QString(400, 'x'));
         inspector.setStatus(Status::failed);
       },
       "repairError"},
      {"cancelled", [&] { inspector.setStatus(Status::cancelled); }, "repairCancelled"},
      {"running again", [&] { inspector.setStatus(Status::running); }, "repairProgress"},
      {"succeeded",
       [&] {
         inspector.setResult(resultNamed(kLongName));
         inspector.setStatus(Status::succeeded);
       },
       "repairSuccess"},
  };
  // Each step starts from the top of the column, so a panel in full view afterwards shows that the
  // window scrolled to it.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    window.column()->verticalScrollBar()->setValue(0);  // the user looks at the top
    step.enter();
    settle();
    QWidget* status = window.statusWidget();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->objectName(), step.shown);
    EXPECT_TRUE(wholyInView(window, status));
  }
}

// The column scrolls as far as its last visible part, plus its margin, and no further.
TEST_F(WindowFitTest, TheColumnScrollsAsFarAsItsContentAndNoFurther) {
  struct Case {
    const char* name;
    QSize size;
    bool options;
    std::function<void()> state;
  };
  const Case cases[] = {
      {"idle, default size", MainWindow::defaultSize, false, [] {}},
      {"idle, options open", MainWindow::defaultSize, true, [] {}},
      {"failed, minimum size", MainWindow::minimumContentSize, true,
       [&] {
         inspector.setErrorText("Le contrôle de la structure du MP4 a échoué.");
         inspector.setStatus(Status::failed);
         inspector.setEvents({"Analyse du fichier", "Analyse de la référence"});
         window.setDetailsExpanded(true);
       }},
      {"succeeded, minimum size", MainWindow::minimumContentSize, false,
       [&] {
         inspector.setResult(resultNamed(kLongName));
         inspector.setStatus(Status::succeeded);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.setOptionsExpanded(c.options);
    c.state();
    window.resize(c.size);
    settle();
    QWidget* content = window.column()->widget();
    // The content's lowest edge among its visible direct children, taken as geometry().bottom()
    // plus one, because bottom() is the last row inside a widget.
    int bottom = 0;
    for (QWidget* part : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (part->isVisible()) bottom = std::max(bottom, part->geometry().bottom() + 1);
    }
    // Expected scroll range is that bottom plus the 28-pixel margin minus the viewport height,
    // floored at zero. Content ending at 600 in a 500-high viewport gives 128.
    const int overflow = bottom + 28 - window.column()->viewport()->height();
    EXPECT_EQ(window.column()->verticalScrollBar()->maximum(), std::max(0, overflow));
  }
}

// The options are closed, so the success card is laid out without them at the minimum size.
TEST_F(WindowFitTest, ALongNameStaysWholeInsideTheResultPanel) {
  window.setOptionsExpanded(false);
  inspector.setResult(resultNamed(kLongName));
  inspector.setStatus(Status::succeeded);
  settle();
  auto* card = window.findChild<ResultCard*>("repairSuccess");
  ASSERT_TRUE(card);
  QWidget* viewport = window.column()->viewport();
  // The card's right edge must not pass the viewport's right edge.
  EXPECT_LE(card->mapTo(viewport, QPoint(card->width(), 0)).x(), viewport->width());
  for (const char* identifier : {"playResult", "revealResult", "openReport"}) {
    auto* button = card->findChild<QPushButton*>(QLatin1String(identifier));
    ASSERT_TRUE(button) << identifier;
    // Each action button must end at least 24 pixels before the card's right edge.
    EXPECT_LE(button->mapTo(card, QPoint(button->width(), 0)).x(), card->width() - 24)
        << identifier;
  }
  auto* name = card->findChild<FileNameView*>("resultFileName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->shownText(), kLongName);  // wrapped, not cut
  EXPECT_GE(name->lineCount(), 1);
  EXPECT_LE(name->lineCount(), 3);
  EXPECT_GE(name->height(), name->heightForWidth(name->width()));
  EXPECT_LE(name->mapTo(card, QPoint(name->width(), 0)).x(), card->width() - 24);
}

// The view is 300 pixels wide and allows three lines. Names that fit on three lines show whole
// with no tooltip. A 400-character name is shortened with an ellipsis, keeps its "_REPARE-2.MP4"
// ending, and puts the full name in the tooltip.
TEST(FileNameView, WrapsAnywhereOnItsLinesAndGivesWayInTheMiddleBeyond) {
  FileNameView view(3, Qt::AlignHCenter);
  view.resize(300, 100);
  view.show();
  struct Case {
    QString name;
    bool whole;
  };
  const Case cases[] = {
      {"clip_REPARE.MP4", true},
      {kLongName, true},
      {QString(400, 'W') + "_REPARE-2.MP4", false},
  };
  for (const Case& c : cases) {
    view.setName(c.name);
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(view.name(), c.name);
    EXPECT_LE(view.lineCount(), 3);
    // The height asked for at 300 pixels stays within three lines' spacing plus 6 pixels.
    EXPECT_LE(view.heightForWidth(300), view.fontMetrics().lineSpacing() * 3 + 6);
    if (c.whole) {
      EXPECT_EQ(view.shownText(), c.name);
      EXPECT_TRUE(view.toolTip().isEmpty());
    } else {
      EXPECT_TRUE(view.shownText().contains(QChar(0x2026)));
      EXPECT_TRUE(view.shownText().endsWith("_REPARE-2.MP4"));
      EXPECT_EQ(view.toolTip(), c.name);
    }
  }
  // The whole name is there to be selected and copied, without the breaks of its lines.
  view.setName(kLongName);
  // Selecting all yields the name as a single string, without the breaks used to wrap it on
  // screen.
  view.selectAll();
  EXPECT_EQ(view.textCursor().selectedText(), kLongName);
}

}  // namespace
}  // namespace clipsalve
