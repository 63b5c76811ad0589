#include "ui/repair_model.h"

#include <QFileInfo>
#include <QMetaObject>
#include <mutex>
#include <system_error>

#include "engine/camera_learning.h"
#include "support/process_runner.h"
#include "support/user_catalog.h"
#include "ui/ui_text.h"

namespace clipsalve {

namespace fs = std::filesystem;

std::filesystem::path localPath(const QUrl& url) {
  return fs::path(url.toLocalFile().toStdString());
}

QUrl fileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

QUrl RepairCompletion::identity() const {
  return fileUrl(result.outputURL);
}

bool RepairCompletion::operator==(const RepairCompletion& other) const {
  return result == other.result;
}

bool operator==(const RepairResult& a, const RepairResult& b) {
  return a.outputURL == b.outputURL && a.reportURL == b.reportURL && a.duration == b.duration &&
         a.width == b.width && a.height == b.height && a.frameRate == b.frameRate &&
         a.frames == b.frames && a.method == b.method && a.notes == b.notes &&
         a.noteKinds == b.noteKinds;
}

bool operator==(const RepairProgress& a, const RepairProgress& b) {
  return a.fraction == b.fraction && a.stage == b.stage && a.detail == b.detail;
}

// "avc" as well: the desktop calls a file so named a raw H.264 stream and offers it to us.
const QStringList RepairModel::acceptedExtensions = {"mp4", "mov",  "m4v",  "h264", "264",
                                                     "avc", "hevc", "h265", "265"};

const QStringList RepairModel::cadenceList = {"23.976", "24",     "25", "29.97", "30",
                                              "47.952", "48",     "50", "59.94", "60",
                                              "100",    "119.88", "120"};

// Callbacks from the engine's threads reach the model through this link: they hold it weakly,
// and post only while the model still exists (the model clears `model` under the lock before
// it goes, and Qt drops the events still queued for a destroyed object).
struct RepairModel::Link {
  std::mutex lock;
  RepairModel* model = nullptr;

  template <typename Work>
  static void post(const std::weak_ptr<Link>& weak, Work work) {
    const std::shared_ptr<Link> link = weak.lock();
    if (!link) return;
    std::lock_guard guard(link->lock);
    RepairModel* model = link->model;
    if (!model) return;
    QMetaObject::invokeMethod(
        model, [model, work = std::move(work)]() mutable { work(*model); }, Qt::QueuedConnection);
  }
};

namespace {

RepairProgress readyProgress() {
  return RepairProgress(std::nullopt, L10n::ui("Prêt à réparer"));
}

}  // namespace

RepairModel::RepairModel(QObject* parent)
    : QObject(parent), progress_(readyProgress()), link_(std::make_shared<Link>()) {
  link_->model = this;
}

RepairModel::~RepairModel() {
  {
    std::lock_guard guard(link_->lock);
    link_->model = nullptr;
  }
  if (task_) task_->cancelled = true;
  // The engine's destructor stops the running tool and waits for its worker; what the
  // worker still posts finds no model and is dropped.
  engine_.reset();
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

void RepairModel::chooseInput() {
  if (!actions_) return;
  const ChooserAnswer answer = actions_->chooseMovie(uiText("Choisir la vidéo à réparer"));
  if (answer.confirmed && !answer.url.isEmpty()) select(answer.url);
}

void RepairModel::chooseReference() {
  if (!actions_) return;
  const ChooserAnswer answer =
      actions_->chooseMovie(uiText("Choisir une vidéo lisible du même appareil"));
  if (!answer.confirmed) return;
  setReference(answer.url.isEmpty() ? std::nullopt : std::optional<QUrl>(answer.url));
}

void RepairModel::chooseDestination() {
  if (!actions_) return;
  const ChooserAnswer answer = actions_->chooseFolder(uiText("Enregistrer la vidéo réparée dans…"),
                                                      uiText("Choisir ce dossier"), destination());
  if (answer.confirmed && !answer.url.isEmpty()) setOutputDirectory(answer.url);
}

std::optional<RepairRequest> RepairModel::makeRequest() const {
  const std::optional<QUrl> folder = destination();
  if (!input_ || !folder) return std::nullopt;
  RepairRequest request;
  request.input = localPath(*input_);
  if (reference_) request.reference = localPath(*reference_);
  request.outputDirectory = localPath(*folder);
  // Only a text that is a number as a whole is a rate ("auto" is not); the engine checks
  // its range.
  bool number = false;
  const double rate = cadence_.trimmed() == cadence_ ? cadence_.toDouble(&number) : 0;
  if (number) request.frameRateOverride = rate;
  return request;
}

RepairEngine::ProgressHandler RepairModel::progressHandler(std::shared_ptr<RepairTask> task) const {
  std::weak_ptr<Link> weak = link_;
  return [weak, task = std::move(task)](const RepairProgress& report) {
    Link::post(weak, [task, report](RepairModel& model) { model.receive(task, report); });
  };
}

void RepairModel::start() {
  if (status_ == Status::running) return;
  const std::optional<RepairRequest> request = makeRequest();
  if (!request) return;

  setResult(std::nullopt);
  setCompletion(std::nullopt);
  setErrorText(QString());
  setInputAlreadyReadable(false);
  setEvents({});
  setLearnableReference(std::nullopt);
  runReference_ = reference_;
  setStatus(Status::running);
  setProgress(RepairProgress(0.0, L10n::ui("Analyse de la vidéo"),
                             L10n::ui("Lecture de la structure du fichier…")));

  const ToolLocations locations = locations_ ? *locations_ : ToolLocations::bundled();
  engine_ = std::make_unique<RepairEngine>(locations.toolsDirectory, locations.profilesDirectory);
  task_ = std::make_shared<RepairTask>();

  std::weak_ptr<Link> weak = link_;
  std::shared_ptr<RepairTask> task = task_;
  engine_->repair(*request, progressHandler(task), [weak, task](RepairOutcome outcome) {
    Link::post(weak, [task, outcome = std::move(outcome)](RepairModel& model) {
      model.finish(task, outcome);
    });
  });
}

void RepairModel::receive(const std::shared_ptr<RepairTask>& task, const RepairProgress& report) {
  // Late reports of a run that has ended, or of an earlier run, are dropped.
  if (status_ != Status::running || task != task_) return;
  const QString stage = QString::fromStdString(report.stage);
  if (events_.isEmpty() || events_.last() != stage) setEvents(events_ + QStringList{stage});
  setProgress(report);
}

void RepairModel::showCancelled() {
  setStatus(Status::cancelled);
  setProgress(RepairProgress(std::nullopt, L10n::ui("Réparation arrêtée"),
                             L10n::ui("Vous pouvez relancer la réparation.")));
}

void RepairModel::finish(const std::shared_ptr<RepairTask>& task, const RepairOutcome& outcome) {
  if (task != task_) return;
  const bool cancelled = task->cancelled.load();
  if (outcome.result) {
    // The engine may have delivered its file just as the user stopped the run: the user's
    // stop wins, and no completion sheet comes up for a repair they abandoned.
    if (cancelled) {
      showCancelled();
    } else {
      setLearnableReference(runReference_);
      setResult(outcome.result);
      setProgress(RepairProgress(1.0, L10n::ui("Votre vidéo est récupérée"),
                                 L10n::ui("La lecture complète a été vérifiée.")));
      setStatus(Status::succeeded);
      setCompletion(RepairCompletion{*outcome.result});
    }
  } else {
    try {
      if (outcome.error) std::rethrow_exception(outcome.error);
      throw std::runtime_error("no outcome");
    } catch (const RecoveryCancelled&) {
      showCancelled();
    } catch (const std::exception& error) {
      if (cancelled) {
        setStatus(Status::cancelled);
      } else {
        const auto* failure = dynamic_cast<const RepairFailure*>(&error);
        if (failure && failure->isAlreadyReadable()) setInputAlreadyReadable(true);
        setErrorText(QString::fromStdString(failure ? failure->description() : error.what()));
        setStatus(Status::failed);
      }
    }
  }
  engine_.reset();
  task_.reset();
}

void RepairModel::cancel() {
  if (task_) task_->cancelled = true;
  if (engine_) engine_->cancel();
}

void RepairModel::reset() {
  if (status_ == Status::running) return;
  setInput(std::nullopt);
  setReference(std::nullopt);
  setResult(std::nullopt);
  setCompletion(std::nullopt);
  setStatus(Status::idle);
  setErrorText(QString());
  setInputAlreadyReadable(false);
  setEvents({});
  setLearnableReference(std::nullopt);
}

void RepairModel::setLearning(Learning learning, const QString& text) {
  if (learning_ == learning && learningText_ == text) return;
  learning_ = learning;
  learningText_ = text;
  emit learningChanged();
}

void RepairModel::setLearnableReference(std::optional<QUrl> reference) {
  learnableReference_ = std::move(reference);
  ++learningRun_;  // what a learning still running reports now concerns nothing shown
  setLearning(learnableReference_ ? Learning::available : Learning::unavailable);
}

void RepairModel::learnCameraSettings() {
  if (!learnableReference_ || (learning_ != Learning::available && learning_ != Learning::failed))
    return;
  if (learningWorker_.joinable()) learningWorker_.join();
  setLearning(Learning::learning, uiText("Enregistrement des réglages de la caméra…"));
  const ToolLocations locations = locations_ ? *locations_ : ToolLocations::bundled();
  const std::filesystem::path healthy = localPath(*learnableReference_);
  const std::uint64_t run = learningRun_;
  std::weak_ptr<Link> weak = link_;
  learningWorker_ = std::thread([locations, healthy, run, weak] {
    Learning outcome = Learning::failed;
    QString text;
    try {
      RepairEngine engine(locations.toolsDirectory, locations.profilesDirectory);
      RecoveryUserCatalog catalog(RecoveryUserCatalog::defaultDirectory());
      const RecoveryUserCatalog::Added added =
          learnCamera(engine, healthy, catalog, healthy.filename().string());
      outcome = Learning::learned;
      text = added.created ? uiText("Réglages de la caméra enregistrés : ils serviront aux "
                                      "prochaines réparations sans référence.")
                           : uiText("Ces réglages de caméra étaient déjà enregistrés.");
    } catch (const RepairFailure& failure) {
      text = QString::fromStdString(failure.description());
    } catch (const std::exception& error) {
      text = QString::fromStdString(error.what());
    }
    Link::post(weak, [run, outcome, text](RepairModel& model) {
      if (run == model.learningRun_) model.setLearning(outcome, text);
    });
  });
}

std::optional<std::vector<RecoveryProfile>> RepairModel::savedCameraSettings() const {
  try {
    return RecoveryUserCatalog(RecoveryUserCatalog::defaultDirectory()).load().profiles;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool RepairModel::forgetCameraSettings(const std::string& id) {
  try {
    return RecoveryUserCatalog(RecoveryUserCatalog::defaultDirectory()).remove(id);
  } catch (const std::exception&) {
    return false;
  }
}

void RepairModel::reveal(const QUrl& url) {
  if (actions_) actions_->reveal(url);
}

void RepairModel::play(const QUrl& url) {
  if (actions_) actions_->open(url);
}

}  // namespace clipsalve
