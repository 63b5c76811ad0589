// The repair model on QtCore alone: its state table, what it hands the engine, and whole runs
// of the real engine on recordings made by ffmpeg (success through the reference path with a
// stand-in untrunc, the engine's own failures, cancellation at every moment).
#include <QCoreApplication>
#include <QSignalSpy>
#include <map>
#include <thread>

#include "model_inspector.h"
#include "qt_test_main.h"
#include "ui_support.h"

namespace clipsalve {
namespace {

namespace fs = std::filesystem;
using Status = RepairModel::Status;
using testing_support::Recordings;
using testing_support::SmallCard;
using testing_support::ScriptedDesktop;
using testing_support::TestTools;
using testing_support::url;
using testing_support::waitUntil;

// Checks the repair model through its public calls, an inspector that writes its internal state
// directly, and a scripted desktop that answers file choosers, then drives the real engine on
// recorded clips. The table test builds each starting state with a setup function, fires one
// event, and compares the status and the fields that must change or survive. Run fixtures copy the
// recordings into a temporary folder and poll waitUntil, because the engine's progress and outcome
// reach the model as queued calls that only the event loop delivers. Card runs use the bundled
// tools and compare folder digests before and after a batch. The refusal text is the one message
// expected for every rejected file.
const QString refusal = "Choisissez un fichier MP4, MOV, M4V, H.264 ou H.265.";

// A model that has finished a repair: result, completion, events and a progress of its own.
void finishedRun(RepairModel& model, RepairModelInspector& inspector) {
  // Builds a finished run without any engine: the inspector writes the result, events, progress
  // and status, and only the completion goes through the public setter.
  model.select(QUrl::fromLocalFile("/videos/old.mp4"));
  RepairResult result;
  result.outputURL = "/videos/old_REPARE.MP4";
  inspector.setResult(result);
  model.setCompletion(RepairCompletion{result});
  inspector.setEvents({"Analyse du fichier", "Réparation terminée"});
  inspector.setProgress(RepairProgress(1.0, "Votre vidéo est récupérée"));
  // Status is written last, after the outcome fields it describes.
  inspector.setStatus(Status::succeeded);
}

// Each row gets a fresh model and inspector, so no row can leak state into the next one.
TEST(RepairModelStates, EachTransitionOfTheTableWithoutTheEngine) {
  struct Row {
    const char* name;
    // from forges the starting state, event is the single action under test, expected is the
    // status afterwards, and check reads the remaining fields.
    std::function<void(RepairModel&, RepairModelInspector&)> from;
    std::function<void(RepairModel&)> event;
    Status expected;
    std::function<void(const RepairModel&)> check;
  };
  // A default model: idle, no input, no reference.
  const auto none = [](RepairModel&, RepairModelInspector&) {};
  // A forged running state with no task behind it, so the start, select and reset rows can only be
  // refused by the status check itself.
  const auto running = [](RepairModel& model, RepairModelInspector& inspector) {
    model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
    inspector.setEvents({"Analyse du fichier"});
    inspector.setStatus(Status::running);
  };
  const Row rows[] = {
      {"accepted file after a success", finishedRun,
       [](RepairModel& m) { m.select(QUrl::fromLocalFile("/videos/new.MP4")); }, Status::idle,
       [](const RepairModel& m) {
         // An accepted file replaces the input and wipes the whole previous outcome, progress
         // included, back to the ready stage.
         EXPECT_EQ(m.input(), QUrl::fromLocalFile("/videos/new.MP4"));
         EXPECT_FALSE(m.result());
         EXPECT_FALSE(m.completion());
         EXPECT_TRUE(m.events().isEmpty());
         EXPECT_TRUE(m.errorText().isEmpty());
         EXPECT_EQ(m.progress().stage, "Prêt à réparer");
         // The fraction is optional; false here means unset, not zero.
         EXPECT_FALSE(m.progress().fraction);
       }},
      {"refused txt after a success keeps the old video", finishedRun,
       [](RepairModel& m) { m.select(QUrl::fromLocalFile("/videos/notes.txt")); }, Status::failed,
       [](const RepairModel& m) {
         // A refused file sets failed and the refusal text and drops result and completion, but
         // keeps the previous input, event list and progress on screen.
         EXPECT_EQ(m.input(), QUrl::fromLocalFile("/videos/old.mp4"));
         EXPECT_FALSE(m.result());
         EXPECT_FALSE(m.completion());
         EXPECT_EQ(m.errorText(), refusal);
         EXPECT_EQ(m.events(), QStringList({"Analyse du fichier", "Réparation terminée"}));
         EXPECT_EQ(m.progress().stage, "Votre vidéo est récupérée");
       }},
      {"file without extension is refused", none,
       [](RepairModel& m) { m.select(QUrl::fromLocalFile("/videos/clip")); }, Status::failed,
       [](const RepairModel& m) {
         // With no earlier input, a name without an extension leaves the input empty.
         EXPECT_FALSE(m.input());
         EXPECT_EQ(m.errorText(), refusal);
       }},
      {"every accepted extension, any case", none,
       [](RepairModel& m) {
         // The status is checked after each select, so a refusal of any single extension would
         // show; the last name is the one kept.
         for (const char* name :
              {"a.mp4", "b.MOV", "c.m4v", "d.h264", "e.264", "f.HEVC", "g.h265", "h.265"}) {
           m.select(QUrl::fromLocalFile(QStringLiteral("/v/") + name));
           EXPECT_EQ(m.status(), Status::idle) << name;
         }
       },
       Status::idle,
       [](const RepairModel& m) { EXPECT_EQ(m.input(), QUrl::fromLocalFile("/v/h.265")); }},
      {"a URL that is not a file changes nothing", finishedRun,
       [](RepairModel& m) { m.select(QUrl("https://example.org/clip.mp4")); }, Status::succeeded,
       [](const RepairModel& m) {
         // A non-file URL is ignored entirely: unlike a refused local file, the status stays
         // succeeded and the result and completion survive.
         EXPECT_TRUE(m.result());
         EXPECT_TRUE(m.completion());
       }},
      {"select while running changes nothing", running,
       [](RepairModel& m) { m.select(QUrl::fromLocalFile("/videos/other.mp4")); }, Status::running,
       [](const RepairModel& m) { EXPECT_EQ(m.input(), QUrl::fromLocalFile("/videos/clip.mp4")); }},
      {"reset while running changes nothing", running, [](RepairModel& m) { m.reset(); },
       Status::running,
       [](const RepairModel& m) {
         // Input and the single event from the forged run are untouched.
         EXPECT_TRUE(m.input());
         EXPECT_EQ(m.events().size(), 1);
       }},
      {"start while running starts nothing", running, [](RepairModel& m) { m.start(); },
       Status::running, [](const RepairModel& m) { EXPECT_FALSE(m.task()); }},
      {"start without a video does nothing", none, [](RepairModel& m) { m.start(); }, Status::idle,
       [](const RepairModel& m) {
         // Without an input neither a task nor an engine is created.
         EXPECT_FALSE(m.task());
         EXPECT_FALSE(m.hasEngine());
       }},
      {"a reference chosen after a failure makes the video ready again",
       [](RepairModel& m, RepairModelInspector& i) {
         // A failed run that asked for a reference, forged with its error text and one event.
         m.select(QUrl::fromLocalFile("/videos/clip.mp4"));
         i.setEvents({"Analyse du fichier"});
         i.setErrorText("Ajoutez une vidéo de référence.");
         i.setStatus(Status::failed);
       },
       [](RepairModel& m) { m.setReference(QUrl::fromLocalFile("/videos/ref.mp4")); },
       Status::idle,
       [](const RepairModel& m) {
         // The reference clears the error and the events and returns to idle, with the same input
         // ready to start again.
         EXPECT_EQ(m.input(), QUrl::fromLocalFile("/videos/clip.mp4"));
         EXPECT_TRUE(m.errorText().isEmpty());
         EXPECT_TRUE(m.events().isEmpty());
         EXPECT_EQ(m.progress().stage, "Prêt à réparer");
       }},
      {"reset after a run clears the outcome and keeps progress, reference, folder and cadence",
       [](RepairModel& m, RepairModelInspector& i) {
         // A finished run plus every user setting, an error text and the already-readable flag, so
         // the check can split what reset clears from what it keeps.
         finishedRun(m, i);
         m.setReference(QUrl::fromLocalFile("/videos/ref.mp4"));
         m.setOutputDirectory(QUrl::fromLocalFile("/out"));
         m.setCadence("25");
         i.setErrorText("x");
         i.setInputAlreadyReadable(true);
       },
       [](RepairModel& m) { m.reset(); }, Status::idle,
       [](const RepairModel& m) {
         // Input, outcome, error, flag and events are cleared; the progress stage of the finished
         // run stays, as do reference, output folder and cadence.
         EXPECT_FALSE(m.input());
         EXPECT_EQ(m.reference(), QUrl::fromLocalFile("/videos/ref.mp4"));
         EXPECT_FALSE(m.result());
         EXPECT_FALSE(m.completion());
         EXPECT_TRUE(m.errorText().isEmpty());
         EXPECT_FALSE(m.inputAlreadyReadable());
         EXPECT_TRUE(m.events().isEmpty());
         EXPECT_EQ(m.progress().stage, "Votre vidéo est récupérée");
         EXPECT_EQ(m.outputDirectory(), QUrl::fromLocalFile("/out"));
         EXPECT_EQ(m.cadence(), "25");
       }},
  };
  // Rows run in order, each under its name for failure messages.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RepairModel model;
    RepairModelInspector inspector(model);
    // from runs before event so the event sees the forged state.
    row.from(model, inspector);
    row.event(model);
    EXPECT_EQ(model.status(), row.expected);
    row.check(model);
  }
}

// Each setter must emit its signal only when the value really changes, including repeated
// refusals.
TEST(RepairModelStates, AnnouncesOnlyRealChanges) {
  RepairModel model;
  QSignalSpy input(&model, &RepairModel::inputChanged);
  QSignalSpy status(&model, &RepairModel::statusChanged);
  QSignalSpy progress(&model, &RepairModel::progressChanged);
  QSignalSpy events(&model, &RepairModel::eventsChanged);
  QSignalSpy cadence(&model, &RepairModel::cadenceChanged);
  QSignalSpy reference(&model, &RepairModel::referenceChanged);

  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  // The same file twice: one inputChanged, the second select is silent.
  model.select(QUrl::fromLocalFile("/videos/clip.mp4"));
  EXPECT_EQ(input.count(), 1);
  EXPECT_EQ(status.count(), 0);  // idle before and after
  // An accepted file on a fresh model leaves progress and events as they were, so neither signal
  // fires.
  EXPECT_EQ(progress.count(), 0);
  EXPECT_EQ(events.count(), 0);

  // Setting "auto" on a fresh model emits nothing, so the count goes auto 0, first "25" 1, second
  // "25" still 1.
  model.setCadence("auto");
  model.setCadence("25");
  model.setCadence("25");
  EXPECT_EQ(cadence.count(), 1);
  // Clearing an unset reference is silent too; only the first real file counts.
  model.setReference(std::nullopt);
  model.setReference(QUrl::fromLocalFile("/videos/ref.mp4"));
  model.setReference(QUrl::fromLocalFile("/videos/ref.mp4"));
  EXPECT_EQ(reference.count(), 1);

  // The first refusal moves idle to failed (one statusChanged); the second stays failed and emits
  // nothing.
  model.select(QUrl::fromLocalFile("/videos/notes.txt"));
  model.select(QUrl::fromLocalFile("/videos/notes.txt"));
  EXPECT_EQ(status.count(), 1);
}

// The cadence text becomes the request's frame rate override, and the destination falls back to
// the input's folder.
TEST(RepairModelRequest, CadenceAndOutputFolder) {
  struct Row {
    QString cadence;
    std::optional<double> override;
  };
  // "auto" and the empty string give no override; numeric text is parsed, for example "29.97" to
  // 29.97.
  for (const Row& row : {Row{"auto", std::nullopt}, Row{"29.97", 29.97}, Row{"23.976", 23.976},
                         Row{"120", 120.0}, Row{"", std::nullopt}}) {
    RepairModel model;
    model.select(QUrl::fromLocalFile("/videos/day/clip.mp4"));
    model.setCadence(row.cadence);
    // Any selected input is enough for a request; no reference is needed.
    const std::optional<RepairRequest> request = model.makeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->frameRateOverride, row.override) << row.cadence.toStdString();
  }

  RepairModel model;
  EXPECT_FALSE(model.makeRequest());  // no video, no destination
  // Without an input there is no default destination either.
  EXPECT_FALSE(model.destination());
  model.select(QUrl::fromLocalFile("/videos/day/clip.mp4"));
  model.setReference(QUrl::fromLocalFile("/videos/ref.mp4"));
  // The default destination is the parent of the input: /videos/day/clip.mp4 gives /videos/day.
  EXPECT_EQ(model.destination(), QUrl::fromLocalFile("/videos/day"));
  EXPECT_EQ(model.makeRequest()->outputDirectory, fs::path("/videos/day"));
  EXPECT_EQ(model.makeRequest()->input, fs::path("/videos/day/clip.mp4"));
  EXPECT_EQ(model.makeRequest()->reference, fs::path("/videos/ref.mp4"));
  // An explicit output folder takes precedence over the input's folder.
  model.setOutputDirectory(QUrl::fromLocalFile("/exports"));
  EXPECT_EQ(model.makeRequest()->outputDirectory, fs::path("/exports"));
}

// Every chooser is answered from a scripted queue, and only a confirmed answer changes the model.
TEST(RepairModelChoosers, OnlyAConfirmedAnswerCounts) {
  RepairModel model;
  ScriptedDesktop desktop;
  model.setDesktopActions(&desktop);

  // An empty answer list counts as a cancelled chooser; the second answer picks the clip.
  desktop.moviesAnswers = {{}, {QUrl::fromLocalFile("/v/clip.mp4")}};
  model.chooseInput();  // cancelled
  EXPECT_FALSE(model.input());
  model.chooseInput();
  EXPECT_EQ(model.input(), QUrl::fromLocalFile("/v/clip.mp4"));
  // Choosing a single video does not open the card view.
  EXPECT_FALSE(model.card().isOpen());
  EXPECT_EQ(desktop.moviesTitles.back(), "Choisir la vidéo à réparer");

  // Three answers: confirmed with a file sets the reference, unconfirmed keeps it, confirmed with
  // no file clears it.
  desktop.movieAnswers = {ChooserAnswer{true, QUrl::fromLocalFile("/v/ref.mov")},
                          ChooserAnswer{false, {}}, ChooserAnswer{true, {}}};
  model.chooseReference();
  EXPECT_EQ(model.reference(), QUrl::fromLocalFile("/v/ref.mov"));
  EXPECT_EQ(desktop.movieTitles.back(), "Choisir une vidéo lisible du même appareil");
  model.chooseReference();  // cancelled
  EXPECT_EQ(model.reference(), QUrl::fromLocalFile("/v/ref.mov"));
  model.chooseReference();  // confirmed without a file
  EXPECT_FALSE(model.reference());

  // The folder chooser opens at the input's folder, /v here, with the titles checked below.
  desktop.folderAnswers = {ChooserAnswer{true, QUrl::fromLocalFile("/exports")}};
  model.chooseDestination();
  EXPECT_EQ(model.outputDirectory(), QUrl::fromLocalFile("/exports"));
  ASSERT_EQ(desktop.folderRequests.size(), 1u);
  EXPECT_EQ(desktop.folderRequests[0].title, "Enregistrer la vidéo réparée dans…");
  EXPECT_EQ(desktop.folderRequests[0].confirmText, "Choisir ce dossier");
  EXPECT_EQ(desktop.folderRequests[0].start, QUrl::fromLocalFile("/v"));

  // reveal goes to the desktop's revealed list and play to its opened list, each exactly once.
  model.reveal(QUrl::fromLocalFile("/exports/a.MP4"));
  model.play(QUrl::fromLocalFile("/exports/b.MP4"));
  EXPECT_EQ(desktop.revealed, std::vector<QUrl>{QUrl::fromLocalFile("/exports/a.MP4")});
  EXPECT_EQ(desktop.opened, std::vector<QUrl>{QUrl::fromLocalFile("/exports/b.MP4")});
}

// ---- Whole runs of the real engine ----

class RepairModelRun : public ::testing::Test {
 protected:
  // The recordings are copied so each test writes its output and report beside private copies; the
  // model is pointed at the test tools.
  void SetUp() override {
    const Recordings& recordings = Recordings::get();
    fs::copy_file(recordings.damaged, damaged);
    fs::copy_file(recordings.healthy, reference);
    model.setToolLocations(tools.locations());
  }
  // Ends only when the status has left running and the task handle is gone; the returned value
  // tells whether that happened in time.
  bool waitForEnd() {
    return waitUntil([this] { return model.status() != Status::running && !model.task(); });
  }

  TestTools tools;
  // Temporary folder holding the two copies and whatever the engine writes next to them.
  fixtures::TemporaryFolder sources{"clipsalve-ui-sources"};
  const fs::path damaged = sources / "clip.mp4";
  const fs::path reference = sources / "reference.mp4";
  RepairModel model;
};

TEST_F(RepairModelRun, DeliversBesideTheVideoAndOpensTheCompletion) {
  // Makes the reference-path helper write the healthy recording as its output.
  tools.untruncWriting(Recordings::get().healthy);
  model.select(url(damaged));
  model.setReference(url(reference));
  QSignalSpy completions(&model, &RepairModel::completionChanged);
  // start works synchronously: before the event loop turns, the status, first progress line, zero
  // fraction, task and engine are already in place.
  model.start();
  EXPECT_EQ(model.status(), Status::running);
  EXPECT_EQ(model.progress().stage, "Analyse de la vidéo");
  EXPECT_EQ(model.progress().detail, "Lecture de la structure du fichier…");
  EXPECT_EQ(model.progress().fraction, 0.0);
  EXPECT_TRUE(model.task());
  EXPECT_TRUE(model.hasEngine());

  ASSERT_TRUE(waitForEnd());
  ASSERT_EQ(model.status(), Status::succeeded) << model.errorText().toStdString();
  ASSERT_TRUE(model.result());
  // The output sits beside the input, named after it with _REPARE.MP4.
  EXPECT_EQ(model.result()->outputURL, sources / "clip_REPARE.MP4");
  EXPECT_TRUE(fs::exists(model.result()->outputURL));
  EXPECT_EQ(model.result()->frames, 25);
  ASSERT_TRUE(model.completion());
  // The completion is identified by the URL of the delivered file.
  EXPECT_EQ(model.completion()->identity(), url(sources / "clip_REPARE.MP4"));
  EXPECT_EQ(completions.count(), 1);
  EXPECT_EQ(model.progress().stage, "Votre vidéo est récupérée");
  EXPECT_EQ(model.progress().detail, "La lecture complète a été vérifiée.");
  EXPECT_EQ(model.progress().fraction, 1.0);
  ASSERT_FALSE(model.events().isEmpty());
  EXPECT_EQ(model.events().first(), "Analyse du fichier");
  EXPECT_EQ(model.events().last(), "Réparation terminée");
  EXPECT_TRUE(model.events().contains("Reconstruction avec la référence"));
  // No stage appears twice in a row in the event list.
  for (qsizetype i = 1; i < model.events().size(); ++i) {
    EXPECT_NE(model.events()[i], model.events()[i - 1]);
  }
  // After the end the task and the engine are released.
  EXPECT_FALSE(model.task());
  EXPECT_FALSE(model.hasEngine());
  EXPECT_EQ(model.reference(), url(reference));  // kept for the next repair

  // Dismissing the sheet leaves the result in the window.
  model.setCompletion(std::nullopt);
  // Clearing the completion touches only the sheet; the result is still held.
  EXPECT_TRUE(model.result());
}

// Cancelling after the engine has delivered but before its outcome is processed must still end
// cancelled, with no result kept.
TEST_F(RepairModelRun, CancelRightAfterDeliveryEndsCancelledWithoutResult) {
  tools.untruncWriting(Recordings::get().healthy);
  model.select(url(damaged));
  model.setReference(url(reference));
  model.start();
  // Without running the event loop, wait for the report: once it is written the engine has
  // delivered and nothing can stop it any more; its outcome waits in the queue.
  const fs::path report = sources / "clip_REPARE_rapport.txt";
  // Polls up to 3000 × 10 ms, 30 seconds, without calling processEvents, so the queued outcome
  // cannot reach the model before cancel.
  for (int i = 0; i < 3000 && !fs::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(report));
  // The cancel is processed before the queued success, which must then be discarded.
  model.cancel();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(model.status(), Status::cancelled);
  EXPECT_FALSE(model.result());
  EXPECT_FALSE(model.completion());
  EXPECT_EQ(model.progress().stage, "Réparation arrêtée");
  EXPECT_EQ(model.progress().detail, "Vous pouvez relancer la réparation.");
  // The fraction is cleared rather than left at its last value.
  EXPECT_FALSE(model.progress().fraction);
}

// A healthy clip is refused by the engine itself, and the model shows this through a dedicated
// flag and text.
TEST_F(RepairModelRun, AnAlreadyReadableVideoFailsWithItsFlagAndText) {
  model.select(url(reference));  // a whole, healthy clip
  model.start();
  ASSERT_TRUE(waitForEnd());
  // Failed, not succeeded: there is nothing to repair.
  EXPECT_EQ(model.status(), Status::failed);
  EXPECT_TRUE(model.inputAlreadyReadable());
  EXPECT_EQ(model.errorText(), "Ce fichier est déjà lisible.");
  EXPECT_FALSE(model.result());

  // The next accepted file clears the flag.
  model.select(url(damaged));
  // Selecting an accepted file clears the flag and returns to idle.
  EXPECT_FALSE(model.inputAlreadyReadable());
  EXPECT_EQ(model.status(), Status::idle);
}

TEST_F(RepairModelRun, TheEnginesFailureMessageReachesTheWindow) {
  // The helper prints a message on stderr and exits with 1, failing the reference path.
  tools.untrunc("echo 'no moov atom' >&2; exit 1");
  model.select(url(damaged));
  model.setReference(url(reference));
  model.start();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(model.status(), Status::failed);
  EXPECT_FALSE(model.inputAlreadyReadable());
  // The engine's own sentence, and only it: the helper's words are technical details.
  EXPECT_EQ(model.errorText(),
            "La réparation avec référence a échoué. Vérifiez que la caméra et les réglages "
            "correspondent.");
  // The helper's own output never reaches the window text.
  EXPECT_FALSE(model.errorText().contains("no moov atom"));
  EXPECT_FALSE(model.task());
  EXPECT_FALSE(model.hasEngine());
  // A failed run leaves no output file behind.
  EXPECT_FALSE(fs::exists(sources / "clip_REPARE.MP4"));
}

TEST_F(RepairModelRun, StagesAreListedOnceInARowAndLateReportsAreDropped) {
  // The probe stalls, so the run stays in its first stage while the test injects reports of its
  // own.
  tools.stallingProbe();
  model.select(url(damaged));
  model.start();
  // Waits for the engine's first stage to be listed before injecting anything.
  ASSERT_TRUE(waitUntil([this] { return !model.events().isEmpty(); }));
  ASSERT_EQ(model.events(), QStringList{"Analyse du fichier"});

  // A, A, B, A from the engine's side of the fence, A being the stage already shown.
  const auto handler = model.progressHandler(model.task());
  // Trace: the first two repeat the stage already shown and add no event, B adds one, and the
  // final report adds the first stage again because the last listed is B, giving three events.
  std::thread reporter([&handler] {
    handler(RepairProgress(0.03, "Analyse du fichier", "1"));
    handler(RepairProgress(0.04, "Analyse du fichier", "2"));
    handler(RepairProgress(0.05, "B"));
    handler(RepairProgress(0.06, "Analyse du fichier", "3"));
  });
  reporter.join();
  // Waits for the last report, detail "3", since reports arrive only through the event loop.
  ASSERT_TRUE(waitUntil([this] { return model.progress().detail == "3"; }));
  EXPECT_EQ(model.events(), QStringList({"Analyse du fichier", "B", "Analyse du fichier"}));
  // Progress follows the last report, including its fraction.
  EXPECT_EQ(model.progress().fraction, 0.06);

  // Stop: the stalled probe is stopped and the run ends cancelled.
  model.cancel();
  EXPECT_EQ(model.status(), Status::running);  // until the engine has unwound
  ASSERT_TRUE(waitForEnd());
  // Once the engine has unwound, the stopped stage replaces the injected progress.
  EXPECT_EQ(model.status(), Status::cancelled);
  EXPECT_EQ(model.progress().stage, "Réparation arrêtée");

  // A report of the ended run changes nothing.
  QSignalSpy progress(&model, &RepairModel::progressChanged);
  QSignalSpy events(&model, &RepairModel::eventsChanged);
  // The handler still refers to the ended task; two passes of the event loop give any queued call
  // the chance to arrive.
  handler(RepairProgress(0.5, "Tardif"));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(progress.count(), 0);
  EXPECT_EQ(events.count(), 0);
  EXPECT_EQ(model.progress().stage, "Réparation arrêtée");
}

// Counts the queued calls the event loop delivers.
class DeliveredCalls : public QObject {
 public:
  // Installed for the object's lifetime only, so each scope counts just its own deliveries.
  DeliveredCalls() { QCoreApplication::instance()->installEventFilter(this); }
  ~DeliveredCalls() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
  int count = 0;
};

// The handler must outlive the model without touching it.
TEST(RepairModelLifetime, AReportAfterTheModelIsGoneDoesNothing) {
  // While the model exists a report reaches it through the event loop...
  auto model = std::make_unique<RepairModel>();
  // The model is forged running so it has a task for the handler to be bound to.
  RepairModelInspector(*model).setStatus(Status::running);
  const auto handler = model->progressHandler(model->task());
  {
    DeliveredCalls calls;
    // The report is posted from another thread, then delivered by one pass of the loop: one meta
    // call, and the stage changes.
    std::thread([&handler] { handler(RepairProgress(0.1, "Avant")); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(model->progress().stage, "Avant");
  }
  // ...one queued before it goes is never delivered, and one sent after it is gone is never
  // posted: the callback holds the model weakly.
  DeliveredCalls calls;
  // Posted while the model still exists.
  std::thread([&handler] { handler(RepairProgress(0.2, "Pendant")); }).join();
  model.reset();
  // Sent after the model is destroyed.
  std::thread([&handler] { handler(RepairProgress(0.3, "Après")); }).join();
  QCoreApplication::processEvents();
  // Zero covers both reports: the queued one was dropped and the late one was never posted.
  EXPECT_EQ(calls.count, 0);
}

// Destroying a running model must stop the engine rather than wait for the stalled probe.
TEST_F(RepairModelRun, DestroyingTheModelDuringARunStopsTheEngine) {
  tools.stallingProbe();
  auto running = std::make_unique<RepairModel>();
  running->setToolLocations(tools.locations());
  running->select(url(damaged));
  running->start();
  ASSERT_TRUE(waitUntil([&] { return !running->events().isEmpty(); }));
  // Times the destruction, which includes stopping the probe and joining the worker.
  const auto began = std::chrono::steady_clock::now();
  running.reset();  // stops the stalled probe and joins the engine's worker
  QCoreApplication::processEvents();
  // Ten seconds bound the stop; a probe left to stall would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}


// Several videos at once, with the bundle's real tools.
class CardModelRun : public ::testing::Test {
 protected:
  // The bundled tools do the real repairs, and the scripted desktop records what the card opens.
  void SetUp() override {
    model.setToolLocations(ToolLocations::bundled(fixtures::bundle()));
    model.setDesktopActions(&desktop);
  }
  bool waitForBatch() {
    // 180000 ms, three minutes, allowing for real repairs of several clips.
    return waitUntil([this] { return !model.card().isBusy(); }, 180000);
  }
  // Maps each file name directly in the folder to its digest, without descending into subfolders.
  std::map<std::string, std::string> digests(const fs::path& folder) const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      found[entry.path().filename().string()] = fixtures::fileDigest(entry.path());
    return found;
  }

  ScriptedDesktop desktop;
  RepairModel model;
};

TEST_F(CardModelRun, AFolderIsSortedThenItsDamagedClipRepairedWithAReferenceOfItsMode) {
  const SmallCard small;
  const auto before = digests(small.card);
  // A folder URL opens the card and starts sorting its files.
  ASSERT_TRUE(model.openUrls({url(small.card)}));
  CardModel& card = model.card();
  EXPECT_TRUE(card.isOpen());
  ASSERT_TRUE(waitForBatch());

  // The text file is set aside; the videos are told apart by their headers.
  ASSERT_EQ(card.entries().size(), 3u);
  // Three videos become entries and the one text file is only counted as skipped.
  EXPECT_EQ(card.skippedFiles(), 1);
  EXPECT_EQ(card.entries()[0].state, CardModel::State::readable);
  EXPECT_EQ(card.entries()[1].state, CardModel::State::waiting);
  EXPECT_EQ(card.entries()[2].state, CardModel::State::readable);
  // The selection moves to the first entry that needs a repair.
  EXPECT_EQ(card.selected(), 1);  // the first file to repair
  ASSERT_TRUE(card.canStart());

  card.start();
  EXPECT_TRUE(card.isRunning());
  EXPECT_TRUE(model.isBusy());
  // While a batch runs, openUrls refuses new files and returns false.
  EXPECT_FALSE(model.openUrls({url(small.card / "CAM_0001.MP4")}));  // not during a batch
  ASSERT_TRUE(waitForBatch());

  // The cut clip comes back with the pictures of its original and its sound, by the clip of
  // its own mode rather than the other mode's recorded closer to it.
  const CardModel::Entry& repaired = card.entries()[1];
  ASSERT_EQ(repaired.state, CardModel::State::repaired) << repaired.message.toStdString();
  ASSERT_TRUE(repaired.result);
  EXPECT_EQ(repaired.reference, url(small.card / "CAM_0001.MP4"));
  EXPECT_EQ(repaired.result->reference, small.card / "CAM_0001.MP4");
  EXPECT_FALSE(repaired.referenceReason.isEmpty());
  EXPECT_EQ(repaired.result->outputURL, small.card / "CAM_0002_REPARE.MP4");
  // The recovered frames must match the original's from the first frame, and there can be no more
  // of them than in the original.
  const std::vector<std::string> original = fixtures::frameHashes(small.originals / "CAM_0002.MP4");
  const std::vector<std::string> recovered = fixtures::frameHashes(repaired.result->outputURL);
  ASSERT_FALSE(recovered.empty());
  ASSERT_LE(recovered.size(), original.size());
  EXPECT_TRUE(std::equal(recovered.begin(), recovered.end(), original.begin()));
  ASSERT_FALSE(repaired.result->sounds.empty());
  EXPECT_EQ(repaired.result->sounds[0].status, RepairSound::Status::recovered);

  // 1 repaired plus 2 readable covers all three entries, so every other total is zero.
  const CardModel::Totals totals = card.totals();
  EXPECT_EQ(totals.repaired, 1);
  EXPECT_EQ(totals.readable, 2);
  EXPECT_EQ(totals.failed + totals.notVideo + totals.notDone, 0);
  // Nothing is left waiting, so no new batch can start.
  EXPECT_FALSE(card.canStart());
  // Only the repair and its report were added.
  auto after = digests(small.card);
  // erase returns 1 only if the file exists; what remains must equal the earlier digests exactly,
  // proving no source file changed.
  EXPECT_EQ(after.erase("CAM_0002_REPARE.MP4"), 1u);
  EXPECT_EQ(after.erase("CAM_0002_REPARE_rapport.txt"), 1u);
  EXPECT_EQ(after, before);

  card.select(0);  // a file without a repair: the folder of the first repair
  EXPECT_EQ(card.resultsFolder(), url(small.card));
  card.openResultsFolder();
  ASSERT_FALSE(desktop.opened.empty());
  EXPECT_EQ(desktop.opened.back(), url(small.card));

  // reset closes the card and empties its entries.
  model.reset();
  EXPECT_FALSE(card.isOpen());
  EXPECT_TRUE(card.entries().empty());
}

TEST_F(CardModelRun, AStopEndsTheBatchAndLeavesTheRestToRepair) {
  // With this argument the card yields four entries.
  const SmallCard small(2);
  ASSERT_TRUE(model.openUrls({url(small.card)}));
  CardModel& card = model.card();
  ASSERT_TRUE(waitForBatch());
  ASSERT_EQ(card.entries().size(), 4u);
  card.start();
  // Cancels only once the second entry is actually under repair.
  ASSERT_TRUE(waitUntil([&] { return card.entries()[1].state == CardModel::State::repairing; }));
  card.cancel();
  ASSERT_TRUE(waitForBatch());

  // The file under way is stopped (or was delivered just before), the next is never reached.
  const CardModel::Entry& first = card.entries()[1];
  // Both outcomes are accepted because the cancel may arrive just after delivery.
  if (first.state == CardModel::State::stopped) {
    EXPECT_FALSE(fs::exists(small.card / "CAM_0002_REPARE.MP4"));
    EXPECT_EQ(first.message, "Réparation arrêtée. Votre fichier d’origine est intact.");
  } else {
    EXPECT_EQ(first.state, CardModel::State::repaired);
  }
  EXPECT_EQ(card.entries()[2].state, CardModel::State::waiting);
  EXPECT_FALSE(fs::exists(small.card / "CAM_0003_REPARE.MP4"));
  // The next entry is still waiting, so the batch can be started again.
  EXPECT_TRUE(card.canStart());
  EXPECT_FALSE(model.isBusy());
}

TEST_F(CardModelRun, OneVideoAloneFindsItsReferenceBesideIt) {
  // Both passes run with and without reordered pictures, each on a fresh card and model.
  for (const bool reordered : {false, true}) {
    SCOPED_TRACE(reordered ? "with B-frames" : "pictures in order");
    const SmallCard small(1, reordered);
    RepairModel alone;
    alone.setToolLocations(ToolLocations::bundled(fixtures::bundle()));
    alone.select(url(small.card / "CAM_0002.MP4"));
    alone.start();
    // Same three-minute limit as a batch.
    ASSERT_TRUE(waitUntil([&] { return alone.status() != Status::running; }, 180000));
    ASSERT_EQ(alone.status(), Status::succeeded) << alone.errorText().toStdString();
    // The reference is found in the same folder without being chosen.
    EXPECT_EQ(alone.result()->reference, small.card / "CAM_0001.MP4");
    ASSERT_FALSE(alone.result()->sounds.empty());
    EXPECT_EQ(alone.result()->sounds[0].status, RepairSound::Status::recovered);
    EXPECT_FALSE(alone.reference());  // nothing chosen for the user
    // The camera's settings are offered only where they help a repair without a reference:
    // a camera that reorders its pictures needs a reference every time.
    if (reordered) {
      // Reordered frames in the result rule out learning the camera's settings.
      EXPECT_GT(alone.result()->reorderedFrames, 0);
      EXPECT_FALSE(alone.learnableReference());
      EXPECT_EQ(alone.learning(), RepairModel::Learning::unavailable);
    } else {
      EXPECT_EQ(alone.learnableReference(), url(small.card / "CAM_0001.MP4"));
      EXPECT_EQ(alone.learning(), RepairModel::Learning::available);
    }
  }
}

}  // namespace
}  // namespace clipsalve

// Only QtCore is needed, so the tests run under QCoreApplication with no widgets.
int main(int argc, char** argv) {
  return clipsalve::testing_support::runQtTests<QCoreApplication>(argc, argv);
}
