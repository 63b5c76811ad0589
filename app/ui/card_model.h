// Several videos at once: the files or folders the user gave, each told apart by its headers
// (already readable, not a video, or damaged), then the damaged ones repaired one after the
// other, each with a reference of its own camera mode found beside it when the user chose none.
// The batch runs on one worker thread of its own; the list lives on the main thread and
// announces each change.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/repair_types.h"
#include "ui/main_thread_link.h"

namespace clipsalve {

class RepairModel;

class CardModel : public QObject {
  Q_OBJECT

 public:
  enum class State {
    examining,  // its headers are being read
    waiting,    // damaged, to be repaired
    readable,   // plays already: nothing is written
    notVideo,
    repairing,
    repaired,
    failed,
    stopped,  // its repair was stopped, or the batch before it
  };

  struct Entry {
    QUrl file;
    State state = State::examining;
    bool named = false;  // given by the user, rather than found in a folder
    // While repairing: where its repair stands.
    std::optional<double> fraction;
    QString stage;
    std::optional<RepairResult> result;
    QString message;  // why it was not repaired
    std::optional<QUrl> reference;
    QString referenceReason;
  };

  // What the batch has done, file by file.
  struct Totals {
    int repaired = 0;
    int readable = 0;
    int failed = 0;
    int notVideo = 0;
    int notDone = 0;  // waiting, stopped, or not examined yet
  };

  // What the batch's worker shares with the main thread.
  struct Run;

  explicit CardModel(RepairModel& owner);
  ~CardModel() override;

  // The files listed: those named, and the videos found in the folders given (with their
  // subfolders). Files found in a folder that are no video at all are counted, not listed.
  const std::vector<Entry>& entries() const { return entries_; }
  int skippedFiles() const { return skipped_; }
  bool isOpen() const { return open_; }
  bool isExamining() const { return examining_; }
  bool isRunning() const { return running_; }
  bool isBusy() const { return examining_ || running_; }
  // Whether a start would repair anything: some files wait, and none is being examined.
  bool canStart() const;
  Totals totals() const;
  // The batch's progress over the files it repairs, while it runs.
  std::optional<double> fraction() const;
  // The file being repaired (1-based) and how many the run repairs.
  int runPosition() const { return runDone_ + (running_ ? 1 : 0); }
  int runCount() const { return runCount_; }

  int selected() const { return selected_; }
  void select(int row);

  // Lists and examines the files and folders given; refused (false) while a batch runs.
  bool open(const QList<QUrl>& urls);
  void start();
  void cancel();
  // Back to one video at a time; refused while a batch runs.
  void close();

  // The folder holding the selected file's repair, else the first repair's, else none.
  std::optional<QUrl> resultsFolder() const;
  void openResultsFolder();

 signals:
  void listChanged();          // files added or removed
  void entryChanged(int row);  // one file's state or progress
  void stateChanged();         // examining, running, open
  void selectionChanged();

 private:
  friend class RepairModelInspector;
  using Link = MainThreadLink<CardModel>;

  void setEntry(int row, Entry entry);
  void finishExamining(std::uint64_t generation);
  void finishRun(std::uint64_t generation);
  void stopWorker();

  RepairModel& owner_;
  std::vector<Entry> entries_;
  int skipped_ = 0;
  bool open_ = false;
  bool examining_ = false;
  bool running_ = false;
  int selected_ = -1;
  int runDone_ = 0;
  int runCount_ = 0;
  std::uint64_t generation_ = 0;  // what an earlier list's worker still posts is dropped
  std::shared_ptr<Run> run_;
  std::thread worker_;
  std::shared_ptr<Link> link_;
};

}  // namespace clipsalve
