// The application's one repair state: what the user chose, where the repair stands, its last
// outcome and the texts the window shows about it. The model is the only place that starts,
// watches and cancels the repair engine. It lives on the main thread, announces each real
// change of a field with that field's signal, and needs nothing of Qt beyond QtCore.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <thread>
#include <optional>

#include "engine/repair_engine.h"
#include "engine/repair_types.h"
#include "support/profile_catalog.h"
#include "support/tool_locations.h"
#include "ui/desktop_actions.h"
#include "ui/main_thread_link.h"

namespace clipsalve {

class CardModel;
class RepairModelInspector;

// One successful repair waiting for its completion sheet; told apart by the output file.
struct RepairCompletion {
  RepairResult result;

  QUrl identity() const;
  bool operator==(const RepairCompletion& other) const;
};

bool operator==(const RepairResult& first, const RepairResult& second);
bool operator==(const RepairProgress& first, const RepairProgress& second);

// The handle of one running repair: the model's side of a cancellation.
struct RepairTask {
  std::atomic<bool> cancelled{false};
};

class RepairModel : public QObject {
  Q_OBJECT

 public:
  enum class Status { idle, running, succeeded, failed, cancelled };

  // The eight extensions of a damaged video, compared after lower-casing.
  static const QStringList acceptedExtensions;
  // The frame-rate choices after the automatic one, as the decimal texts the picker stores.
  static const QStringList cadenceList;

  explicit RepairModel(QObject* parent = nullptr);
  ~RepairModel() override;

  const std::optional<QUrl>& input() const { return input_; }
  const std::optional<QUrl>& reference() const { return reference_; }
  const std::optional<QUrl>& outputDirectory() const { return outputDirectory_; }
  const QString& cadence() const { return cadence_; }
  Status status() const { return status_; }
  const RepairProgress& progress() const { return progress_; }
  const std::optional<RepairResult>& result() const { return result_; }
  const std::optional<RepairCompletion>& completion() const { return completion_; }
  const QString& errorText() const { return errorText_; }
  bool inputAlreadyReadable() const { return inputAlreadyReadable_; }
  const QStringList& events() const { return events_; }
  const std::shared_ptr<RepairTask>& task() const { return task_; }
  bool hasEngine() const { return engine_ != nullptr; }

  // A repair runs, of the one video or of several.
  bool isBusy() const;

  // Several videos at once, given together or as a folder.
  CardModel& card() const { return *card_; }
  // Takes what the user gave: one video as the video to repair, several or a folder as a card
  // (the one video's flow is left). Refused (false) while a repair runs.
  bool openUrls(const QList<QUrl>& urls);

  // Remembering the camera's settings from the reference of the repair just delivered.
  enum class Learning { unavailable, available, learning, learned, failed };
  Learning learning() const { return learning_; }
  // What the result panel says of it: progress, success or the failure's message.
  const QString& learningText() const { return learningText_; }
  // The healthy clip of the delivered repair, when it was made with one.
  const std::optional<QUrl>& learnableReference() const { return learnableReference_; }
  // Reads, proves and stores the settings of the learnable reference on a worker thread;
  // learningChanged tells how it went.
  void learnCameraSettings();
  // The saved camera settings for the Help menu; no value when the catalog cannot be read.
  std::optional<std::vector<RecoveryProfile>> savedCameraSettings() const;
  bool forgetCameraSettings(const std::string& id);
  // The chosen output folder, else the damaged video's folder, else none.
  std::optional<QUrl> destination() const;

  // The window writes these three directly.
  void setReference(std::optional<QUrl> reference);
  void setCadence(const QString& cadence);
  void setCompletion(std::optional<RepairCompletion> completion);
  void setOutputDirectory(std::optional<QUrl> directory);

  void select(const QUrl& url);
  // The file chooser: one video, or several.
  void chooseInput();
  // The folder chooser: the videos of a folder and its subfolders.
  void chooseInputFolder();
  void chooseReference();
  void chooseDestination();
  void start();
  // Stops the repair under way, of the one video or of the list.
  void cancel();
  // Back to choosing a video; the reference and the saving options stay.
  void reset();
  void reveal(const QUrl& url);
  void play(const QUrl& url);

  // The request start() hands the engine for the current choices; none without an input or
  // a destination.
  std::optional<RepairRequest> makeRequest() const;
  // The request for a damaged file under the current choices: beside it, or in the chosen
  // output folder.
  std::optional<RepairRequest> requestFor(const QUrl& input) const;

  // The engine's progress callback for a run: callable from any thread, it holds the model
  // weakly and posts each report to the main thread without waiting.
  RepairEngine::ProgressHandler progressHandler(std::shared_ptr<RepairTask> task) const;

  // The desktop's choosers and file actions (not owned); without them the choosers do nothing.
  void setDesktopActions(DesktopActions* actions) { actions_ = actions; }
  DesktopActions* desktopActions() const { return actions_; }
  // Where the next repairs find their tools and profiles; by default the running bundle's,
  // computed afresh at every start.
  void setToolLocations(std::optional<ToolLocations> locations) {
    locations_ = std::move(locations);
  }
  ToolLocations toolLocations() const;

 signals:
  void inputChanged();
  void referenceChanged();
  void outputDirectoryChanged();
  void cadenceChanged();
  void statusChanged();
  void progressChanged();
  void resultChanged();
  void completionChanged();
  void errorTextChanged();
  void inputAlreadyReadableChanged();
  void eventsChanged();
  void learningChanged();

 private:
  friend class RepairModelInspector;
  using Link = MainThreadLink<RepairModel>;

  void setInput(std::optional<QUrl> input);
  void setStatus(Status status);
  void setProgress(RepairProgress progress);
  void setResult(std::optional<RepairResult> result);
  void setErrorText(const QString& text);
  void setInputAlreadyReadable(bool readable);
  void setEvents(const QStringList& events);

  void receive(const std::shared_ptr<RepairTask>& task, const RepairProgress& report);
  void finish(const std::shared_ptr<RepairTask>& task, const RepairOutcome& outcome);
  void showCancelled();
  // Back to no video, no outcome and nothing to learn; the choices stay.
  void clearVideo();
  void setLearning(Learning learning, const QString& text = QString());
  void setLearnableReference(std::optional<QUrl> reference);

  std::optional<QUrl> input_;
  std::optional<QUrl> reference_;
  std::optional<QUrl> outputDirectory_;
  QString cadence_ = QStringLiteral("auto");
  Status status_ = Status::idle;
  RepairProgress progress_;
  std::optional<RepairResult> result_;
  std::optional<RepairCompletion> completion_;
  QString errorText_;
  bool inputAlreadyReadable_ = false;
  QStringList events_;
  std::shared_ptr<RepairTask> task_;
  std::unique_ptr<RepairEngine> engine_;
  std::optional<QUrl> learnableReference_;
  Learning learning_ = Learning::unavailable;
  QString learningText_;
  std::uint64_t learningRun_ = 0;
  std::thread learningWorker_;

  CardModel* card_;  // a child of the model
  DesktopActions* actions_ = nullptr;
  std::optional<ToolLocations> locations_;
  // The weak side of the model for callbacks on other threads; cleared when the model goes.
  std::shared_ptr<Link> link_;
};

// A file location as the engine takes it, and back.
std::filesystem::path localPath(const QUrl& url);
QUrl fileUrl(const std::filesystem::path& path);

}  // namespace clipsalve
