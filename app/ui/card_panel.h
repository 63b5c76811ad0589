// The list of several videos in place of the drop zone: each file with its state and the
// reference chosen for it, one progress for the whole batch, the totals, and what became of the
// selected file (its result panel, or why it was not repaired).
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTreeWidget;

namespace clipsalve {

class CardModel;
class RepairModel;
class ResultCard;

class CardPanel : public QWidget {
  Q_OBJECT

 public:
  CardPanel(RepairModel& model, QWidget* parent = nullptr);

  QTreeWidget* list() const { return list_; }
  // The panel that shows what became of the selected file: its result, or its message.
  QWidget* selectionWidget() const;

  // A file's state as the list says it.
  static QString stateText(const CardModel& card, int row);

 private:
  void rebuild();
  void refreshRow(int row);
  void refreshProgress();
  void refreshSelection();
  void announceEnd();

  RepairModel& model_;
  CardModel& card_;
  QTreeWidget* list_;
  QWidget* progress_;
  QLabel* progressText_;
  QLabel* progressPercent_;
  QProgressBar* progressBar_;
  QLabel* totals_;
  ResultCard* result_;
  QWidget* message_;
  QLabel* messageTitle_;
  QLabel* messageText_;
  QLabel* reference_;
  bool wasRunning_ = false;
};

}  // namespace clipsalve
