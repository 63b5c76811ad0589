// The result panel: a delivered repair in place of the drop zone, with the new file's name,
// its duration, resolution and frame rate, the remarks the user must know about, and the
// buttons to play it, show it in the file manager and open its report.
#pragma once

#include <QFrame>
#include <QStringList>

#include "engine/repair_types.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace clipsalve {

class FileNameView;
class RepairModel;

class ResultCard : public QFrame {
  Q_OBJECT

 public:
  ResultCard(RepairModel& model, QWidget* parent = nullptr);

  void setResult(const RepairResult& result);
  // What a screen reader is told when the panel appears: the title and the new file's name.
  QString announcement() const;

  // The short remarks for the note kinds, in their fixed order (the result's own sentences
  // go to the report, not here).
  static QStringList displayNotes(const RepairResult& result);
  // The three stat values: duration, resolution, frame rate.
  static QString durationText(double seconds);
  static QString resolutionText(const RepairResult& result);
  static QString frameRateText(double frameRate);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The offer to remember the camera's settings, as the model's learning state says.
  void showLearning();

  RepairModel& model_;
  RepairResult result_;
  FileNameView* fileName_;
  QLabel* duration_;
  QLabel* resolution_;
  QLabel* frameRate_;
  QWidget* notes_;
  QVBoxLayout* notesLayout_;
  QPushButton* remember_;
  QLabel* learningStatus_;
};

// A number with at most `decimals` decimals and no trailing zeros, in the interface language.
QString formatDecimal(double value, int decimals);

}  // namespace clipsalve
