// The application's one window: a header, a scrolling column with the drop zone (or the result
// panel after a success), the reference row, the saving options, the status panel and the
// processing details, and a footer with the one large button. It draws everything from the
// repair model and turns every user action into one model operation.
#pragma once

#include <QMainWindow>
#include <functional>
#include <optional>

#include "ui/bundle_info.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace clipsalve {

class CardPanel;
class CompletionSheet;
class DisclosureSection;
class DropZone;
class ElidingLabel;
class RepairModel;
class ResultCard;
class SymbolLabel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr QSize minimumContentSize{790, 660};
  static constexpr QSize defaultSize{850, 730};

  MainWindow(RepairModel& model, BundleInfo info, QWidget* parent = nullptr);
  ~MainWindow() override;

  RepairModel& model() const { return model_; }
  const BundleInfo& bundleInfo() const { return info_; }

  bool optionsExpanded() const;
  bool detailsExpanded() const;
  void setOptionsExpanded(bool expanded);
  void setDetailsExpanded(bool expanded);

  // The completion sheet on screen, if any.
  CompletionSheet* completionSheet() const { return sheet_; }
  // Asked before the window closes; false keeps it open. The shell guards quitting with it.
  void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }

  // Handles dropped URLs as the drop zone does: true when the drop is accepted.
  bool acceptDrop(const QList<QUrl>& urls);

  // The widget that shows the present state: the progress card, the failure card, the
  // stopped line or the result panel; none while idle.
  QWidget* statusWidget() const;
  QScrollArea* column() const { return column_; }
  // The list of several videos, shown in place of the drop zone while a card is open.
  CardPanel* cardPanel() const { return cardPanel_; }

  // The texts of the status panel's numbers, in the interface language.
  static QString percentText(double fraction);
  static QString cadenceLabel(const QString& cadence);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildColumn();
  QWidget* buildFooter();
  QWidget* buildReferenceRow();
  QWidget* buildOptions();
  QWidget* buildStatusPanel();
  QWidget* buildDetails();

  void refresh();
  void refreshEvents();
  void refreshCompletion();
  void startFromKeyboard();
  // The start button repairs the list of several videos while it is open.
  void startRepair();
  // Brings what the status panel (or the result panel) now shows into the visible part of
  // the column, and tells assistive technology what it says.
  void revealStatus();
  void announceStatus();
  void openMenuBar();

  RepairModel& model_;
  BundleInfo info_;
  std::function<bool()> closeGuard_;

  QScrollArea* column_ = nullptr;
  DropZone* dropZone_ = nullptr;
  CardPanel* cardPanel_ = nullptr;
  ResultCard* resultCard_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* referenceRow_ = nullptr;
  ElidingLabel* referenceName_ = nullptr;
  QToolButton* removeReference_ = nullptr;
  QPushButton* chooseReference_ = nullptr;
  DisclosureSection* options_ = nullptr;
  ElidingLabel* destinationPath_ = nullptr;
  QComboBox* cadencePicker_ = nullptr;
  QLabel* manualRateWarning_ = nullptr;

  QWidget* progressCard_ = nullptr;
  QLabel* progressStage_ = nullptr;
  QLabel* progressPercent_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressDetail_ = nullptr;
  QWidget* errorCard_ = nullptr;
  SymbolLabel* errorSymbol_ = nullptr;
  QLabel* errorTitle_ = nullptr;
  QLabel* errorText_ = nullptr;
  QWidget* cancelledLine_ = nullptr;
  QLabel* cancelledText_ = nullptr;
  QWidget* badges_ = nullptr;

  DisclosureSection* details_ = nullptr;
  QVBoxLayout* detailsLayout_ = nullptr;

  QLabel* footerNote_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* newRepairButton_ = nullptr;
  QPushButton* openFolderButton_ = nullptr;

  CompletionSheet* sheet_ = nullptr;
  // The status last drawn, to act on changes of state only (not on every progress report).
  std::optional<int> shownStatus_;
  QString announcedStage_;
};

}  // namespace clipsalve
