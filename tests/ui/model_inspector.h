// Puts a repair model in a given state without running a repair, for the window's tests and
// the screenshots: the window only reads the model, so any state it can be in is drawn here.
#pragma once

#include "ui/card_model.h"
#include "ui/repair_model.h"

namespace clipsalve {

class RepairModelInspector {
 public:
  explicit RepairModelInspector(RepairModel& model) : model_(model) {}

  void setInput(std::optional<QUrl> input) { model_.setInput(std::move(input)); }
  void setStatus(RepairModel::Status status) { model_.setStatus(status); }
  void setProgress(RepairProgress progress) { model_.setProgress(std::move(progress)); }
  void setResult(std::optional<RepairResult> result) { model_.setResult(std::move(result)); }
  void setErrorText(const QString& text) { model_.setErrorText(text); }
  void setInputAlreadyReadable(bool readable) { model_.setInputAlreadyReadable(readable); }
  void setEvents(const QStringList& events) { model_.setEvents(events); }
  void setLearnableReference(std::optional<QUrl> reference) {
    model_.setLearnableReference(std::move(reference));
  }
  // A list of several videos as a batch would have left it: `done` of `count` repaired so far
  // while `running`.
  void setCard(std::vector<CardModel::Entry> entries, int selected, bool running = false,
               int done = 0, int count = 0, int skipped = 0) {
    CardModel& card = model_.card();
    card.entries_ = std::move(entries);
    card.skipped_ = skipped;
    card.open_ = true;
    card.examining_ = false;
    card.running_ = running;
    card.runDone_ = done;
    card.runCount_ = count;
    emit card.listChanged();
    emit card.stateChanged();
    card.select(selected);
  }

 private:
  RepairModel& model_;
};

}  // namespace clipsalve
