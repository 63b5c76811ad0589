// The completion sheet: after every successful repair it confirms, over the main window, that
// the file was repaired and verified, offers to show it in the file manager and offers an
// optional donation. Return ("Continuer") and Escape close it; nothing in it touches the repair.
#pragma once

#include <QDialog>
#include <QUrl>
#include <optional>

#include "engine/repair_types.h"

class QLabel;
class QPushButton;

namespace clipsalve {

class FileNameView;
class RepairModel;

class CompletionSheet : public QDialog {
  Q_OBJECT

 public:
  // `donationLink`: the payment service's page, none when the bundle names no service; the
  // sheet then has no donation part at all.
  CompletionSheet(RepairModel& model, const RepairResult& result, std::optional<QUrl> donationLink,
                  QWidget* parent);

  bool donationError() const { return donationError_; }

 private:
  void donate();
  void fitHeight();

  RepairModel& model_;
  RepairResult result_;
  std::optional<QUrl> donationLink_;
  bool donationError_ = false;
  FileNameView* fileName_ = nullptr;
  QLabel* errorLine_ = nullptr;
};

}  // namespace clipsalve
