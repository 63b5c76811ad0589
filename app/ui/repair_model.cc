/*
 * Implements the repair model: setters that store a field and emit its signal, the user's
 * operations, and the runs of the engine and of camera learning on other threads. Work off the
 * main thread reaches the model only through posts on the weak `link_`, so anything posted after
 * the model goes is dropped. Each repair run gets a fresh `RepairTask`, and `receive` and `finish`
 * drop whatever carries a task other than `task_`. Learning results carry a `learningRun_` count
 * and are dropped once that count has moved on. Several videos at once are handed to the card
 * model, and `isBusy` counts its runs too.
 */
#include "ui/repair_model.h"

#include <QFileInfo>
#include <system_error>

#include "engine/camera_learning.h"
#include "support/process_runner.h"
#include "support/user_catalog.h"
#include "ui/card_model.h"
#include "ui/ui_text.h"

namespace clipsalve {

namespace fs = std::filesystem;

// Goes through `toLocalFile` and UTF-8, so a URL that is not a local file gives an empty path.
std::filesystem::path localPath(const QUrl& url) {
  return fs::path(url.toLocalFile().toStdString());
}

// The way back from an engine path to a file URL, used for the output, the report and the
// reference of a result.
QUrl fileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Two completions of the same output file share this identity even when `operator==`, which
// compares the whole result, tells them apart.
QUrl RepairCompletion::identity() const {
  return fileUrl(result.outputURL);
}

bool RepairCompletion::operator==(const RepairCompletion& other) const {
  return result == other.result;
}

// Compares the listed fields one by one, doubles exactly, so `setResult` and `setCompletion` emit
// only when one of these fields differs.
bool operator==(const RepairResult& a, const RepairResult& b) {
  return a.outputURL == b.outputURL && a.reportURL == b.reportURL && a.duration == b.duration &&
         a.width == b.width && a.height == b.height && a.frameRate == b.frameRate &&
         a.frames == b.frames && a.method == b.method && a.notes == b.notes &&
         a.noteKinds == b.noteKinds && a.reference == b.reference && a.rotation == b.rotation &&
         a.reorderedFrames == b.reorderedFrames;
}

// Lets `setProgress` skip a report identical to the one shown; the fraction is optional and
// compares equal only when both are empty or both hold the same value.
bool operator==(const RepairProgress& a, const RepairProgress& b) {
  return a.fraction == b.fraction && a.stage == b.stage && a.detail == b.detail;
}

// "avc" as well: the desktop calls a file so named a raw H.264 stream and offers it to us.
const QStringList RepairModel::acceptedExtensions = {"mp4", "mov",  "m4v",  "h264", "264",
                                                     "avc", "hevc", "h265", "265"};

const QStringList RepairModel::cadenceList = {"23.976", "24",     "25", "29.97", "30",
                                              "47.952", "48",     "50", "59.94", "60",
                                              "100",    "119.88", "120"};

namespace {

// The progress of a model with nothing running: no fraction and the ready-to-repair stage, used at
// construction, after a good selection and after a reference change clears an ended run.
RepairProgress readyProgress() {
  return RepairProgress(std::nullopt, L10n::ui("Prêt à réparer"));
}

}  // namespace

// The card model gets the whole model, and `link_` is the shared owner whose weak copies travel to
// worker threads.
RepairModel::RepairModel(QObject* parent)
    : QObject(parent),
      progress_(readyProgress()),
      card_(new CardModel(*this)),
      link_(std::make_shared<Link>(this)) {
  // A batch that starts or ends is a change of the model's business too.
  connect(card_, &CardModel::stateChanged, this, &RepairModel::statusChanged);
}

RepairModel::~RepairModel() {
  // Cleared first, so that from here on every post from the engine, the card or the learning
  // thread finds no model.
  link_->clear();
  delete card_;  // its worker stops before the rest of the model goes
  card_ = nullptr;
  if (task_) task_->cancelled = true;
  // The engine's destructor stops the running tool and waits for its worker; what the
  // worker still posts finds no model and is dropped.
  engine_.reset();
  // Joined last: the learning thread holds only a weak link, so it can finish and its post is
  // dropped. A `std::thread` destroyed while still joinable would call `std::terminate`.
  if (learningWorker_.joinable()) learningWorker_.join();
}

std::optional<QUrl> RepairModel::destination() const {
  if (outputDirectory_) return outputDirectory_;
  if (input_) return QUrl::fromLocalFile(QFileInfo(input_->toLocalFile()).absolutePath());
  return std::nullopt;
}

// ---- Field setters: each announces only a real change. ----

void RepairModel::setInput(std::optional<QUrl> input) {
  if (input_ == input) return;
  input_ = std::move(input);
  emit inputChanged();
}

void RepairModel::setReference(std::optional<QUrl> reference) {
  if (reference_ == reference) return;
  reference_ = std::move(reference);
  emit referenceChanged();
  // What an ended run said no longer holds for the new choice: the video is ready again.
  if (input_ && (status_ == Status::failed || status_ == Status::cancelled)) {
    setErrorText(QString());
    setInputAlreadyReadable(false);
    setEvents({});
    setStatus(Status::idle);
    setProgress(readyProgress());
  }
}

void RepairModel::setOutputDirectory(std::optional<QUrl> directory) {
  if (outputDirectory_ == directory) return;
  outputDirectory_ = std::move(directory);
  emit outputDirectoryChanged();
}

void RepairModel::setCadence(const QString& cadence) {
  if (cadence_ == cadence) return;
  cadence_ = cadence;
  emit cadenceChanged();
}

void RepairModel::setStatus(Status status) {
  if (status_ == status) return;
  status_ = status;
  emit statusChanged();
}

void RepairModel::setProgress(RepairProgress progress) {
  if (progress_ == progress) return;
  progress_ = std::move(progress);
  emit progressChanged();
}

void RepairModel::setResult(std::optional<RepairResult> result) {
  if (result_ == result) return;
  result_ = std::move(result);
  emit resultChanged();
}

void RepairModel::setCompletion(std::optional<RepairCompletion> completion) {
  if (completion_ == completion) return;
  completion_ = std::move(completion);
  emit completionChanged();
}

void RepairModel::setErrorText(const QString& text) {
  if (errorText_ == text) return;
  errorText_ = text;
  emit errorTextChanged();
}

void RepairModel::setInputAlreadyReadable(bool readable) {
  if (inputAlreadyReadable_ == readable) return;
  inputAlreadyReadable_ = readable;
  emit inputAlreadyReadableChanged();
}

void RepairModel::setEvents(const QStringList& events) {
  if (events_ == events) return;
  events_ = events;
  emit eventsChanged();
}

// ---- Operations ----

void RepairModel::select(const QUrl& url) {
  // The result, the completion and the already-readable flag are cleared before the extension is
  // checked, so a refused file also removes the last outcome while the input stays as it was.
  // Example: "Clip.MOV" gives "mov" and is accepted; a name without a suffix is refused.
  if (status_ == Status::running || !url.isLocalFile()) return;
  setResult(std::nullopt);
  setCompletion(std::nullopt);
  setInputAlreadyReadable(false);
  const QString extension = QFileInfo(url.toLocalFile()).suffix().toLower();
  if (!extension.isEmpty() && acceptedExtensions.contains(extension)) {
    setInput(url);
    setErrorText(QString());
    setEvents({});
    setStatus(Status::idle);
    setProgress(readyProgress());
  } else {
    setErrorText(uiText("Choisissez un fichier MP4, MOV, M4V, H.264 ou H.265."));
    setStatus(Status::failed);
  }
}

bool RepairModel::isBusy() const {
  // `card_` is null only during destruction, after the card has been deleted.
  return status_ == Status::running || (card_ && card_->isRunning());
}

bool RepairModel::openUrls(const QList<QUrl>& urls) {
  if (urls.isEmpty() || isBusy()) return false;
  // One URL that is not a directory takes the one-video flow and answers true even when `select`
  // refuses it. A folder, or two or more URLs, goes to the card, and the card's answer is
  // returned.
  if (urls.size() == 1 && !QFileInfo(urls.first().toLocalFile()).isDir()) {
    card_->close();
    select(urls.first());
    return true;
  }
  // The one video's flow makes way for the list; the reference and the saving options stay.
  clearVideo();
  return card_->open(urls);
}

void RepairModel::chooseInput() {
  if (!actions_) return;
  const QList<QUrl> chosen = actions_->chooseMovies(uiText("Choisir la vidéo à réparer"));
  // An empty list means the chooser was dismissed, and nothing changes.
  if (!chosen.isEmpty()) openUrls(chosen);
}

void RepairModel::chooseInputFolder() {
  if (!actions_) return;
  const ChooserAnswer answer = actions_->chooseFolder(uiText("Choisir un dossier de vidéos"),
                                                      uiText("Choisir ce dossier"), std::nullopt);
  if (answer.confirmed && !answer.url.isEmpty()) openUrls({answer.url});
}

void RepairModel::chooseReference() {
  if (!actions_) return;
  const ChooserAnswer answer =
      actions_->chooseMovie(uiText("Choisir une vidéo lisible du même appareil"));
  if (!answer.confirmed) return;
  // A confirmed answer with no URL clears the reference; an unconfirmed one leaves it as it was.
  setReference(answer.url.isEmpty() ? std::nullopt : std::optional<QUrl>(answer.url));
}

void RepairModel::chooseDestination() {
  if (!actions_) return;
  const ChooserAnswer answer = actions_->chooseFolder(uiText("Enregistrer la vidéo réparée dans…"),
                                                      uiText("Choisir ce dossier"), destination());
  if (answer.confirmed && !answer.url.isEmpty()) setOutputDirectory(answer.url);
}

std::optional<RepairRequest> RepairModel::makeRequest() const {
  if (!input_) return std::nullopt;
  return requestFor(*input_);
}

std::optional<RepairRequest> RepairModel::requestFor(const QUrl& input) const {
  // The reference and the output folder are not checked here; only the input must be a local file.
  if (!input.isLocalFile()) return std::nullopt;
  RepairRequest request;
  request.input = localPath(input);
  if (reference_) request.reference = localPath(*reference_);
  request.outputDirectory =
      outputDirectory_ ? localPath(*outputDirectory_) : request.input.parent_path();
  // Only a text that is a number as a whole is a rate ("auto" is not); the engine checks
  // its range.
  bool number = false;
  // Text with surrounding spaces is not parsed at all, so " 25" gives no override. "29.97" gives
  // 29.97 and sets `number`, and "auto" fails to parse and leaves it false.
  const double rate = cadence_.trimmed() == cadence_ ? cadence_.toDouble(&number) : 0;
  if (number) request.frameRateOverride = rate;
  return request;
}

ToolLocations RepairModel::toolLocations() const {
  // With no locations set, the bundled ones are computed again on each call.
  return locations_ ? *locations_ : ToolLocations::bundled();
}

RepairEngine::ProgressHandler RepairModel::progressHandler(std::shared_ptr<RepairTask> task) const {
  std::weak_ptr<Link> weak = link_;
  return [weak, task = std::move(task)](const RepairProgress& report) {
    // The task travels with each report, so `receive` can compare it with the run now current.
    Link::post(weak, [task, report](RepairModel& model) { model.receive(task, report); });
  };
}

void RepairModel::start() {
  // A second start while running does nothing, and so does one with no input or a non-local input.
  if (status_ == Status::running) return;
  const std::optional<RepairRequest> request = makeRequest();
  if (!request) return;

  setResult(std::nullopt);
  setCompletion(std::nullopt);
  setErrorText(QString());
  setInputAlreadyReadable(false);
  setEvents({});
  setLearnableReference(std::nullopt);
  // The status goes to running before the engine exists, so `select`, `reset` and another `start`
  // already refuse during the rest of this setup.
  setStatus(Status::running);
  setProgress(RepairProgress(0.0, L10n::ui("Analyse de la vidéo"),
                             L10n::ui("Lecture de la structure du fichier…")));

  // Read at each start, so `setToolLocations` between runs takes effect at the next one.
  const ToolLocations locations = locations_ ? *locations_ : ToolLocations::bundled();
  // A fresh engine and task for every run; `finish` releases both, which makes later posts of this
  // run fail the task check.
  engine_ = std::make_unique<RepairEngine>(locations.toolsDirectory, locations.profilesDirectory);
  task_ = std::make_shared<RepairTask>();

  std::weak_ptr<Link> weak = link_;
  std::shared_ptr<RepairTask> task = task_;
  // Without a reference of the user's, one of the same camera mode beside the video is
  // looked for first.
  engine_->repair(
      *request, progressHandler(task),
      [weak, task](RepairOutcome outcome) {
        // The outcome is moved into the posted closure, and `finish` runs on the main thread with
        // the task of its own run.
        Link::post(weak, [task, outcome = std::move(outcome)](RepairModel& model) {
          model.finish(task, outcome);
        });
      },
      !request->reference.has_value());
}

void RepairModel::receive(const std::shared_ptr<RepairTask>& task, const RepairProgress& report) {
  // Late reports of a run that has ended, or of an earlier run, are dropped.
  if (status_ != Status::running || task != task_) return;
  const QString stage = QString::fromStdString(report.stage);
  // A stage is appended only when it differs from the last one: the stages A, A, B, A give the
  // events A, B, A.
  if (events_.isEmpty() || events_.last() != stage) setEvents(events_ + QStringList{stage});
  setProgress(report);
}

void RepairModel::showCancelled() {
  setStatus(Status::cancelled);
  setProgress(RepairProgress(std::nullopt, L10n::ui("Réparation arrêtée"),
                             L10n::ui("Vous pouvez relancer la réparation.")));
}

void RepairModel::finish(const std::shared_ptr<RepairTask>& task, const RepairOutcome& outcome) {
  // Read once, so a cancel that arrives while this runs does not change which branch is taken.
  if (task != task_) return;
  const bool cancelled = task->cancelled.load();
  if (outcome.result) {
    // The engine may have delivered its file just as the user stopped the run: the user's
    // stop wins, and no completion sheet comes up for a repair they abandoned.
    if (cancelled) {
      showCancelled();
    } else {
      // A camera's settings help a repair without a reference only where its pictures come
      // in order: the offer is made for those alone.
      const RepairResult& made = *outcome.result;
      // Set before the result and the status, so the learning state is already current when their
      // signals fire.
      setLearnableReference(made.reference && made.reorderedFrames == 0
                                ? std::optional<QUrl>(fileUrl(*made.reference))
                                : std::nullopt);
      setResult(outcome.result);
      setProgress(RepairProgress(1.0, L10n::ui("Votre vidéo est récupérée"),
                                 L10n::ui("La lecture complète a été vérifiée.")));
      setStatus(Status::succeeded);
      // Emitted last, so a `completionChanged` handler already sees the result and the succeeded
      // status.
      setCompletion(RepairCompletion{*outcome.result});
    }
  } else {
    try {
      // Rethrowing lets the catch clauses sort the error by type. An outcome with neither a result
      // nor an error becomes a "no outcome" failure unless the user had stopped the run.
      if (outcome.error) std::rethrow_exception(outcome.error);
      throw std::runtime_error("no outcome");
    } catch (const RecoveryCancelled&) {
      showCancelled();
    } catch (const std::exception& error) {
      // After the user's stop, an error of any other kind only sets the status to cancelled,
      // without the stopped texts of `showCancelled`.
      if (cancelled) {
        setStatus(Status::cancelled);
      } else {
        // Only a `RepairFailure` can mark the input as already readable and give its own
        // description; other exceptions show `what()`.
        const auto* failure = dynamic_cast<const RepairFailure*>(&error);
        if (failure && failure->isAlreadyReadable()) setInputAlreadyReadable(true);
        setErrorText(QString::fromStdString(failure ? failure->description() : error.what()));
        setStatus(Status::failed);
      }
    }
  }
  // Released in every branch, so `hasEngine` turns false and `task_` no longer matches any posted
  // closure.
  engine_.reset();
  task_.reset();
}

void RepairModel::cancel() {
  // The flag is set before the engine is told, so a result the engine still delivers is shown as
  // cancelled. The status itself changes only when `finish` arrives.
  if (task_) task_->cancelled = true;
  if (engine_) engine_->cancel();
  card_->cancel();
}

void RepairModel::reset() {
  // Refused while the one video or the card is running.
  if (isBusy()) return;
  card_->close();
  // The reference stays: the next video usually comes from the same camera.
  clearVideo();
}

void RepairModel::clearVideo() {
  setInput(std::nullopt);
  setResult(std::nullopt);
  setCompletion(std::nullopt);
  setStatus(Status::idle);
  setErrorText(QString());
  setInputAlreadyReadable(false);
  setEvents({});
  setLearnableReference(std::nullopt);
}

void RepairModel::setLearning(Learning learning, const QString& text) {
  // Emits when either the state or the text changes; the text defaults to empty, so a state change
  // without text clears the message.
  if (learning_ == learning && learningText_ == text) return;
  learning_ = learning;
  learningText_ = text;
  emit learningChanged();
}

void RepairModel::setLearnableReference(std::optional<QUrl> reference) {
  learnableReference_ = std::move(reference);
  // Example: a learning of run 3 is still running when a new repair starts; the count becomes 4,
  // and the worker's post, which carries 3, is ignored.
  ++learningRun_;  // what a learning still running reports now concerns nothing shown
  setLearning(learnableReference_ ? Learning::available : Learning::unavailable);
}

void RepairModel::learnCameraSettings() {
  // Only from available, or from failed as a retry; while learning, or once learned, a second
  // request does nothing.
  if (!learnableReference_ || (learning_ != Learning::available && learning_ != Learning::failed))
    return;
  // Assigning to a joinable `std::thread` would terminate the program; this may wait here for an
  // earlier worker that is still running.
  if (learningWorker_.joinable()) learningWorker_.join();
  setLearning(Learning::learning, uiText("Enregistrement des réglages de la caméra…"));
  const ToolLocations locations = locations_ ? *locations_ : ToolLocations::bundled();
  const std::filesystem::path healthy = localPath(*learnableReference_);
  const std::uint64_t run = learningRun_;
  std::weak_ptr<Link> weak = link_;
  // The worker gets copies of the locations, the path and the run, and its own engine and catalog,
  // so it reads nothing of the model while it runs.
  learningWorker_ = std::thread([locations, healthy, run, weak] {
    Learning outcome = Learning::failed;
    QString text;
    try {
      RepairEngine engine(locations.toolsDirectory, locations.profilesDirectory);
      RecoveryUserCatalog catalog(RecoveryUserCatalog::defaultDirectory());
      const RecoveryUserCatalog::Added added =
          learnCamera(engine, healthy, catalog, healthy.filename().string());
      outcome = Learning::learned;
      text = added.created ? uiText("Réglages de la caméra enregistrés : les prochaines vidéos de "
                                      "cette caméra, dans ces mêmes réglages, pourront être "
                                      "réparées sans référence.")
                           : uiText("Ces réglages de caméra étaient déjà enregistrés.");
    } catch (const RepairFailure& failure) {
      text = QString::fromStdString(failure.description());
    } catch (const std::exception& error) {
      text = QString::fromStdString(error.what());
    }
    // The outcome reaches the model only through the link, on the main thread, and only while the
    // run count still matches.
    Link::post(weak, [run, outcome, text](RepairModel& model) {
      if (run == model.learningRun_) model.setLearning(outcome, text);
    });
  });
}

std::optional<std::vector<RecoveryProfile>> RepairModel::savedCameraSettings() const {
  try {
    // Any `std::exception` from opening or loading the catalog gives no value instead of
    // propagating.
    return RecoveryUserCatalog(RecoveryUserCatalog::defaultDirectory()).load().profiles;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool RepairModel::forgetCameraSettings(const std::string& id) {
  try {
    // An exception gives false, as does `remove`'s own false answer.
    return RecoveryUserCatalog(RecoveryUserCatalog::defaultDirectory()).remove(id);
  } catch (const std::exception&) {
    return false;
  }
}

void RepairModel::reveal(const QUrl& url) {
  // Both file actions do nothing when no desktop actions were set.
  if (actions_) actions_->reveal(url);
}

void RepairModel::play(const QUrl& url) {
  if (actions_) actions_->open(url);
}

}  // namespace clipsalve
