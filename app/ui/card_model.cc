/*
 * Runs the batch of several videos. open() hands the local files to a worker thread that surveys
 * them and posts the sorted list back to the main thread. start() asks the owning RepairModel for
 * one request per waiting or stopped row, then a second worker repairs them in turn, posting each
 * row's progress and outcome. Each post carries the generation current when its work began, and it
 * is dropped once open() or close() has moved generation_ on. Run is the stop shared with the
 * worker, and it carries the headers already read from one run to the next.
 */
#include "ui/card_model.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "engine/card_survey.h"
#include "engine/repair_engine.h"
#include "support/l10n.h"
#include "ui/repair_model.h"
#include "ui/ui_text.h"

namespace clipsalve {

namespace fs = std::filesystem;

// What the worker shares with the main thread: the stop, and the engine it would reach.
struct CardModel::Run {
  std::atomic<bool> cancelled{false};
  std::mutex lock;
  // Points at the engine that lives on the worker's stack inside runEngine; it is set and cleared
  // only under lock.
  RepairEngine* engine = nullptr;
  // Read by the worker only: the headers of the files examined and weighed as references.
  RecoveryReferenceCandidates candidates;

  // Sets the flag before taking the lock, then reaches the engine if one is registered. runEngine
  // registers under the same lock and checks the flag again afterwards, so a stop that falls
  // between creating and registering the engine still reaches it.
  void cancel() {
    cancelled = true;
    std::lock_guard guard(lock);
    if (engine) engine->cancel();
  }
};

namespace {

// The outcome of a repair stopped before its engine existed: no result, and a RecoveryCancelled
// error, which start() turns into the stopped state.
RepairOutcome stoppedOutcome() {
  return RepairOutcome{std::nullopt, std::make_exception_ptr(RecoveryCancelled())};
}

// One repair by its own engine, reachable by the run's stop while it lasts.
RepairOutcome runEngine(const RepairRequest& request, const ToolLocations& locations,
                        const std::shared_ptr<CardModel::Run>& run,
                        const RepairEngine::ProgressHandler& progress);

}  // namespace

CardModel::CardModel(RepairModel& owner)
    : QObject(&owner), owner_(owner), link_(std::make_shared<Link>(this)) {}

// The link is cleared first, then the worker is stopped and joined, so no worker thread outlives
// the model.
CardModel::~CardModel() {
  link_->clear();
  stopWorker();
}

// Cancels whatever run_ holds, even a finished run, and waits for the thread. Callers need worker_
// unjoinable before assigning a new std::thread, since assigning to a joinable thread terminates
// the program.
void CardModel::stopWorker() {
  if (run_) run_->cancel();
  if (worker_.joinable()) worker_.join();
}

bool CardModel::canStart() const {
  if (!open_ || isBusy()) return false;
  // Stopped rows count too, so a batch stopped midway can be started again on its remaining files.
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
    return entry.state == State::waiting || entry.state == State::stopped;
  });
}

CardModel::Totals CardModel::totals() const {
  Totals totals;
  for (const Entry& entry : entries_) {
    switch (entry.state) {
      case State::repaired:
        ++totals.repaired;
        break;
      case State::readable:
        ++totals.readable;
        break;
      case State::failed:
        ++totals.failed;
        break;
      case State::notVideo:
        ++totals.notVideo;
        break;
      // Examining, waiting, repairing and stopped rows all land here.
      default:
        ++totals.notDone;
        break;
    }
  }
  return totals;
}

std::optional<double> CardModel::fraction() const {
  // Finished rows count whole and the repairing row adds its fraction: with 2 done of 5 and the
  // current row at 0.5, the result is (2 + 0.5) / 5 = 0.5. With no row repairing, the current row
  // adds nothing.
  if (!running_ || runCount_ == 0) return std::nullopt;
  double current = 0;
  for (const Entry& entry : entries_) {
    if (entry.state == State::repairing) current = entry.fraction.value_or(0);
  }
  return std::clamp((runDone_ + current) / runCount_, 0.0, 1.0);
}

void CardModel::select(int row) {
  // Out-of-range rows, including any below -1, clear the selection instead of being refused;
  // selectionChanged fires only on a real change.
  if (row < -1 || row >= int(entries_.size())) row = -1;
  if (row == selected_) return;
  selected_ = row;
  emit selectionChanged();
}

void CardModel::setEntry(int row, Entry entry) {
  // Rows out of range are ignored, so a post for a row the list no longer has does nothing.
  if (row < 0 || row >= int(entries_.size())) return;
  entries_[row] = std::move(entry);
  emit entryChanged(row);
}

bool CardModel::open(const QList<QUrl>& urls) {
  // Non-local URLs are dropped, and with none left nothing changes and false is returned.
  // Otherwise a survey still in progress is stopped and joined, and the generation moves on so its
  // post is ignored.
  if (running_) return false;
  stopWorker();
  std::vector<fs::path> paths;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) paths.push_back(localPath(url));
  }
  if (paths.empty()) return false;

  const std::uint64_t generation = ++generation_;
  entries_.clear();
  skipped_ = 0;
  selected_ = -1;
  runDone_ = runCount_ = 0;
  open_ = true;
  examining_ = true;
  // The list is emptied and announced at once, before the survey ends, so views can show the
  // examining state.
  emit listChanged();
  emit selectionChanged();
  emit stateChanged();

  run_ = std::make_shared<Run>();
  std::weak_ptr<Link> weak = link_;
  // The worker captures copies of the paths and generation, its Run, and only a weak link; it
  // reaches the model solely through Link::post.
  worker_ = std::thread([paths, generation, weak, run = run_] {
    std::vector<Entry> listed;
    int skipped = 0;
    for (const RecoverySurveyedFile& file : surveyFiles(paths, true)) {
      // A stop abandons the survey without posting; examining_ stays set until a later open or
      // close resets it.
      if (run->cancelled) return;
      Entry entry;
      entry.file = fileUrl(file.path);
      entry.named = file.named;
      // The survey goes through run->candidates, whose headers start() carries over into the
      // repair run.
      switch (run->candidates.surveyed(file.path)) {
        case RecoverySurveyState::notVideo:
          // A folder's pictures, subtitles and notes are no concern of the user's here.
          if (!file.named) {
            ++skipped;
            continue;
          }
          entry.state = State::notVideo;
          entry.message = uiText(
              "Ce fichier n’est pas une vidéo : il ne contient rien d’un MP4 ou d’un MOV, ni "
              "d’un flux H.264 ou H.265.");
          break;
        case RecoverySurveyState::readable:
          entry.state = State::readable;
          entry.message = QString::fromStdString(RepairFailure::alreadyReadable().description());
          break;
        case RecoverySurveyState::damaged:
          entry.state = State::waiting;
          break;
      }
      listed.push_back(std::move(entry));
    }
    Link::post(weak, [generation, listed = std::move(listed), skipped](CardModel& model) mutable {
      // A stale survey result is dropped here, and finishExamining checks the generation again on
      // its own.
      if (generation != model.generation_) return;
      model.entries_ = std::move(listed);
      model.skipped_ = skipped;
      model.emit listChanged();
      model.finishExamining(generation);
    });
  });
  return true;
}

void CardModel::finishExamining(std::uint64_t generation) {
  if (generation != generation_) return;
  examining_ = false;
  // The first file to repair is the one shown, else the first file.
  int first = entries_.empty() ? -1 : 0;
  for (int row = 0; row < int(entries_.size()); ++row) {
    if (entries_[row].state == State::waiting) {
      first = row;
      break;
    }
  }
  select(first);
  emit stateChanged();
}

void CardModel::start() {
  if (!canStart()) return;
  std::vector<int> rows;
  // Each waiting or stopped row is reset to waiting with its message cleared before any request is
  // built, even if the owner then declines it.
  for (int row = 0; row < int(entries_.size()); ++row) {
    if (entries_[row].state == State::waiting || entries_[row].state == State::stopped) {
      rows.push_back(row);
      Entry entry = entries_[row];
      entry.state = State::waiting;
      entry.message.clear();
      setEntry(row, std::move(entry));
    }
  }
  // Joins the survey thread so worker_ can take the new one; canStart has ruled out an examination
  // still in progress.
  if (worker_.joinable()) worker_.join();
  std::vector<std::pair<int, RepairRequest>> requests;
  for (int row : rows) {
    // The owner may decline a file; such a row stays waiting and is not counted in runCount_.
    std::optional<RepairRequest> request = owner_.requestFor(entries_[row].file);
    if (request) requests.emplace_back(row, std::move(*request));
  }
  // With no request nothing starts: running_ stays false and no thread is made.
  if (requests.empty()) return;

  const std::uint64_t generation = generation_;
  runDone_ = 0;
  runCount_ = int(requests.size());
  running_ = true;
  emit stateChanged();

  // A new stop for this run; the headers read so far stay known.
  auto run = std::make_shared<Run>();
  // Headers read during the survey or an earlier run move into the new Run instead of being read
  // again.
  if (run_) run->candidates = std::move(run_->candidates);
  run_ = run;
  const ToolLocations locations = owner_.toolLocations();
  std::weak_ptr<Link> weak = link_;
  // The worker holds its own shared_ptr to run, so a later start replacing run_ does not free what
  // the worker still uses.
  worker_ = std::thread([requests = std::move(requests), locations, generation, weak, run] {
    // update posts one row's change, applied on the main thread to a copy of that row's current
    // entry. It is dropped when the list was replaced or no longer has that row.
    const auto update = [&weak, generation](int row, auto change) {
      Link::post(weak, [row, generation, change](CardModel& model) {
        if (generation != model.generation_ || row >= int(model.entries_.size())) return;
        Entry entry = model.entries_[row];
        change(entry);
        model.setEntry(row, std::move(entry));
      });
    };
    for (const auto& item : requests) {
      const int row = item.first;
      const RepairRequest& request = item.second;
      // A stop ends the loop before the next file; rows not reached keep their waiting state.
      if (run->cancelled) break;
      update(row, [](Entry& entry) {
        entry.state = State::repairing;
        entry.fraction = 0.0;
        entry.stage = uiText("Analyse de la vidéo");
      });
      const RecoveryCardAttempt attempt =
          repairWithCandidates(request, true, run->candidates, [&](const RepairRequest& tried) {
            std::optional<QUrl> reference;
            if (tried.reference) reference = fileUrl(*tried.reference);
            const QString reason = QString::fromStdString(tried.referenceReason);
            update(row, [reference, reason](Entry& entry) {
              entry.reference = reference;
              entry.referenceReason = reason;
            });
            return runEngine(tried, locations, run, [&update, row](const RepairProgress& report) {
              update(row, [report](Entry& entry) {
                // Progress arriving after the row has left repairing is ignored, so it cannot
                // overwrite the row's final state.
                if (entry.state != State::repairing) return;
                entry.fraction = report.fraction;
                entry.stage = QString::fromStdString(report.stage);
              });
            });
          });
      // Read after the attempt, so a generic error raised by the stop is shown as stopped rather
      // than failed.
      const bool cancelled = run->cancelled.load();
      const RepairOutcome outcome = attempt.outcome;
      update(row, [outcome, cancelled](Entry& entry) {
        entry.fraction.reset();
        entry.stage.clear();
        // A file delivered just as the user stopped is delivered all the same: it is whole
        // and proven, and the user is told where it is.
        if (outcome.result) {
          entry.state = State::repaired;
          entry.result = outcome.result;
          return;
        }
        try {
          std::rethrow_exception(outcome.error);
        } catch (const RecoveryCancelled&) {
          entry.state = State::stopped;
        } catch (const RepairFailure& failure) {
          entry.state = failure.isAlreadyReadable() ? State::readable : State::failed;
          entry.message = QString::fromStdString(failure.description());
        } catch (const std::exception& error) {
          entry.state = cancelled ? State::stopped : State::failed;
          entry.message = QString::fromStdString(L10n::lossyUTF8(error.what()));
        }
        // Each stopped row gets the same message, whichever branch set the state.
        if (entry.state == State::stopped) {
          entry.message = uiText("Réparation arrêtée. Votre fichier d’origine est intact.");
        }
      });
      // Posted after the row's outcome, so runPosition advances only once the row shows its
      // result.
      Link::post(weak, [generation](CardModel& model) {
        if (generation == model.generation_) ++model.runDone_;
      });
    }
    // Posted after a stop as well, so running_ returns to false for the list it ran on.
    Link::post(weak, [generation](CardModel& model) { model.finishRun(generation); });
  });
}

void CardModel::finishRun(std::uint64_t generation) {
  if (generation != generation_) return;
  running_ = false;
  emit stateChanged();
}

void CardModel::cancel() {
  // Only a running batch is stopped here; a survey in progress is not.
  if (run_ && running_) run_->cancel();
}

void CardModel::close() {
  // Refused while running. Otherwise it stops any survey, moves the generation on so late posts
  // are dropped, and emits signals only if a batch was open.
  if (running_) return;
  stopWorker();
  ++generation_;
  const bool wasOpen = open_;
  entries_.clear();
  skipped_ = 0;
  open_ = examining_ = false;
  selected_ = -1;
  runDone_ = runCount_ = 0;
  if (!wasOpen) return;
  emit listChanged();
  emit selectionChanged();
  emit stateChanged();
}

std::optional<QUrl> CardModel::resultsFolder() const {
  const auto folderOf = [](const Entry& entry) -> std::optional<QUrl> {
    if (!entry.result) return std::nullopt;
    return fileUrl(fs::path(entry.result->outputURL).parent_path());
  };
  // Prefers the selected row when it has a result, else the first row with one; the folder is the
  // parent of that output path.
  if (selected_ >= 0 && entries_[selected_].result) return folderOf(entries_[selected_]);
  for (const Entry& entry : entries_) {
    if (entry.result) return folderOf(entry);
  }
  return std::nullopt;
}

void CardModel::openResultsFolder() {
  const std::optional<QUrl> folder = resultsFolder();
  // The folder URL goes to the owner's play, just as a file would.
  if (folder) owner_.play(*folder);
}

namespace {

// Runs the engine's callback-based repair synchronously on the worker: the completion handler
// fulfils a promise that this thread waits on.
RepairOutcome runEngine(const RepairRequest& request, const ToolLocations& locations,
                        const std::shared_ptr<CardModel::Run>& run,
                        const RepairEngine::ProgressHandler& progress) {
  if (run->cancelled) return stoppedOutcome();
  RepairEngine engine(locations.toolsDirectory, locations.profilesDirectory);
  std::promise<RepairOutcome> done;
  std::future<RepairOutcome> outcome = done.get_future();
  engine.repair(request, progress,
                [&done](RepairOutcome result) { done.set_value(std::move(result)); });
  {
    // The engine is registered only after repair() is called, so a stop through Run::cancel
    // reaches an engine that has started.
    std::lock_guard guard(run->lock);
    run->engine = &engine;
  }
  // A stop asked for before the engine could be reached reaches it now.
  if (run->cancelled) engine.cancel();
  // Blocks this worker until the completion handler delivers the outcome.
  RepairOutcome result = outcome.get();
  {
    // The engine is unregistered before it goes out of scope, so Run::cancel never reaches a
    // destroyed engine.
    std::lock_guard guard(run->lock);
    run->engine = nullptr;
  }
  engine.wait();
  return result;
}

}  // namespace

}  // namespace clipsalve
