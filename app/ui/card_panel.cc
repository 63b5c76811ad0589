/*
 * Shows a batch of videos as a three-column list driven by the card model, with one progress
 * block, a totals line, a reference line and a card for the selected file. The constructor builds
 * every widget once, then subscribes to four model signals. A new list rebuilds all rows. A
 * changed entry refreshes its row and the progress, and also the selection cards when it is the
 * selected row. A state change refreshes the progress and may announce the end of a run. Selection
 * flows both ways: choosing a row tells the model, and the model's selection moves the list's
 * current row.
 */
#include "ui/card_panel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/announcement.h"
#include "ui/appearance.h"
#include "ui/card.h"
#include "ui/card_model.h"
#include "ui/main_window.h"
#include "ui/mnemonics.h"
#include "ui/repair_model.h"
#include "ui/result_card.h"
#include "ui/symbols.h"
#include "ui/ui_text.h"
#include "ui/window_style.h"

namespace clipsalve {

namespace {

using State = CardModel::State;
using Tone = Appearance::Tone;
using WindowStyle::label;

// Column indexes of the list, in the same order as the header labels set in the constructor.
enum Column { fileColumn, stateColumn, referenceColumn };

QString fileName(const QUrl& url) {
  // Only the last path component is shown; rebuild puts the full local path in the file column's
  // tool tip.
  return QFileInfo(url.toLocalFile()).fileName();
}

// The pictogram and its tone for a file's state; none while it waits or is read.
std::optional<std::pair<Symbol, Tone>> stateSymbol(State state) {
  switch (state) {
    case State::repaired:
    case State::readable:
      return std::pair{Symbol::checkmarkCircleFill, Tone::accent};
    case State::failed:
    case State::notVideo:
      return std::pair{Symbol::exclamationTriangle, Tone::orange};
    case State::stopped:
      return std::pair{Symbol::pauseCircle, Tone::secondary};
    case State::repairing:
      return std::pair{Symbol::wandAndStars, Tone::accent};
    case State::waiting:
    case State::examining:
      return std::pair{Symbol::film, Tone::secondary};
  }
  // Reached only for a value outside the listed states; refreshRow then leaves the row's icon as
  // it was.
  return std::nullopt;
}

}  // namespace

// The caller must pass a row within the model's entries; the text is chosen from that entry's
// state.
QString CardPanel::stateText(const CardModel& card, int row) {
  const CardModel::Entry& entry = card.entries()[row];
  switch (entry.state) {
    case State::examining:
      return uiText("Examen…");
    case State::waiting:
      return uiText("À réparer");
    case State::readable:
      return uiText("Déjà lisible");
    case State::notVideo:
      return uiText("Pas une vidéo");
    case State::repairing:
      // While repairing, a known fraction adds its percentage through MainWindow::percentText;
      // without a fraction the text carries no number.
      return entry.fraction
                 ? uiText("Réparation… %@", MainWindow::percentText(*entry.fraction).toStdString())
                 : uiText("Réparation…");
    case State::repaired:
      return uiText("Réparée");
    case State::failed:
      return uiText("Échec");
    case State::stopped:
      return uiText("Arrêtée");
  }
  // Reached only for a value outside the listed states.
  return QString();
}

CardPanel::CardPanel(RepairModel& model, QWidget* parent)
    : QWidget(parent), model_(model), card_(model.card()) {
  setObjectName(QStringLiteral("cardPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("cardList"));
  list_->setAccessibleName(uiText("Vidéos"));
  list_->setColumnCount(3);
  list_->setHeaderLabels({uiText("Fichier"), uiText("État"), uiText("Référence")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->setMinimumHeight(150);
  list_->setMaximumHeight(230);
  // The file column takes the spare width, the state column fits its text, and the reference
  // column starts at 190 pixels and can be dragged wider or narrower.
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(fileColumn, QHeaderView::Stretch);
  list_->header()->setSectionResizeMode(stateColumn, QHeaderView::ResizeToContents);
  list_->header()->setSectionResizeMode(referenceColumn, QHeaderView::Interactive);
  list_->header()->resizeSection(referenceColumn, 190);
  layout->addWidget(list_);
  // A null current item sends -1 to the model. Otherwise the item's top-level index is the model
  // row, because rebuild creates items in entry order.
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    card_.select(item ? list_->indexOfTopLevelItem(item) : -1);
  });

  progress_ = new Card(&Appearance::cardBackground, this);
  progress_->setObjectName(QStringLiteral("cardProgress"));
  setAccessibleRegion(progress_, QAccessible::StatusBar);
  auto* progress = new QVBoxLayout(progress_);
  progress->setContentsMargins(18, 14, 18, 14);
  progress->setSpacing(9);
  auto* line = new QHBoxLayout();
  progressText_ = label(QString(), progress_, Appearance::caption(font()), Tone::primary);
  progressText_->setObjectName(QStringLiteral("cardProgressText"));
  progressPercent_ =
      label(QString(), progress_, Appearance::caption(font()), Tone::secondary, false);
  // The step text takes the rest of the line, and the percentage sits right-aligned beside it.
  line->addWidget(progressText_, 1);
  line->addWidget(progressPercent_, 0, Qt::AlignRight | Qt::AlignVCenter);
  progress->addLayout(line);
  progressBar_ = WindowStyle::progressBar("cardProgressBar", progress_);
  progress->addWidget(progressBar_);
  layout->addWidget(progress_);

  totals_ = label(QString(), this, Appearance::caption(font()), Tone::secondary);
  totals_->setObjectName(QStringLiteral("cardTotals"));
  layout->addWidget(totals_);

  result_ = new ResultCard(model_, this);
  layout->addWidget(result_);

  // Orange behind a failure, as the one video's failure card.
  message_ = new Card(
      [this](const QPalette& palette) {
        const int row = card_.selected();
        // The row is bounds-checked because the selection may be -1; the fill is recomputed from
        // the palette on each paint.
        const bool failed = row >= 0 && row < int(card_.entries().size()) &&
                            card_.entries()[row].state == State::failed;
        return failed ? WindowStyle::failureFill(palette) : Appearance::cardBackground(palette);
      },
      this);
  message_->setObjectName(QStringLiteral("cardMessage"));
  auto* message = new QVBoxLayout(message_);
  message->setContentsMargins(18, 16, 18, 16);
  message->setSpacing(5);
  messageTitle_ = label(QString(), message_, Appearance::headline(font()), Tone::primary);
  messageTitle_->setObjectName(QStringLiteral("cardMessageTitle"));
  messageText_ = label(QString(), message_, Appearance::caption(font()), Tone::primary);
  messageText_->setObjectName(QStringLiteral("cardMessageText"));
  // Plain text shows a message containing angle brackets or ampersands exactly as written; the
  // text can also be selected for copying.
  messageText_->setTextFormat(Qt::PlainText);
  messageText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // With an ignored horizontal size policy, a long message does not set the panel's width.
  messageText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  message->addWidget(messageTitle_);
  message->addWidget(messageText_);
  layout->addWidget(message_);

  reference_ = label(QString(), this, Appearance::caption(font()), Tone::secondary);
  reference_->setObjectName(QStringLiteral("cardReference"));
  reference_->setTextFormat(Qt::PlainText);
  reference_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(reference_);

  connect(&card_, &CardModel::listChanged, this, &CardPanel::rebuild);
  connect(&card_, &CardModel::entryChanged, this, [this](int row) {
    refreshRow(row);
    refreshProgress();
    if (row == card_.selected()) refreshSelection();
  });
  connect(&card_, &CardModel::stateChanged, this, [this] {
    refreshProgress();
    // announceEnd runs after refreshProgress because it reads the totals text that refreshProgress
    // has just written.
    announceEnd();
  });
  connect(&card_, &CardModel::selectionChanged, this, &CardPanel::refreshSelection);
  // Fills the list from the entries the model already holds at construction.
  rebuild();
}

void CardPanel::rebuild() {
  // Clearing can emit currentItemChanged with a null item, which passes -1 to the model's select.
  list_->clear();
  for (int row = 0; row < int(card_.entries().size()); ++row) {
    // Items are appended in entry order, so each item's top-level index equals its model row.
    auto* item = new QTreeWidgetItem(list_);
    item->setToolTip(fileColumn, card_.entries()[row].file.toLocalFile());
    refreshRow(row);
  }
  refreshProgress();
  refreshSelection();
}

void CardPanel::refreshRow(int row) {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  // A row with no list item, or beyond the model's entries, is ignored.
  if (!item || row >= int(card_.entries().size())) return;
  const CardModel::Entry& entry = card_.entries()[row];
  item->setText(fileColumn, fileName(entry.file));
  item->setText(stateColumn, stateText(card_, row));
  item->setText(referenceColumn, entry.reference ? fileName(*entry.reference) : QString());
  // The reason the reference was chosen becomes the reference column's tool tip.
  item->setToolTip(referenceColumn, entry.referenceReason);
  if (const auto symbol = stateSymbol(entry.state)) {
    item->setIcon(stateColumn,
                  symbolIcon(symbol->first, Appearance::tone(symbol->second, palette()), 14));
  }
}

void CardPanel::refreshProgress() {
  const bool examining = card_.isExamining();
  const bool running = card_.isRunning();
  // The block shows while examining or running; examining takes precedence when both are true.
  progress_->setVisible(examining || running);
  if (examining) {
    progressText_->setText(uiText("Examen des fichiers…"));
    progressPercent_->clear();
    // A range of 0 to 0 turns the bar into a busy indicator, since no fraction exists while files
    // are examined.
    progressBar_->setRange(0, 0);
  } else if (running) {
    QString text = uiText("Vidéo %d sur %d", std::int64_t(card_.runPosition()),
                          std::int64_t(card_.runCount()));
    // Each entry in the repairing state appends its file name and, when it has one, its current
    // stage, each after a middle dot.
    for (const CardModel::Entry& entry : card_.entries()) {
      if (entry.state != State::repairing) continue;
      text += QStringLiteral(" · ") + fileName(entry.file);
      if (!entry.stage.isEmpty()) text += QStringLiteral(" · ") + entry.stage;
    }
    progressText_->setText(text);
    const double fraction = card_.fraction().value_or(0);
    // The bar counts in thousandths. A fraction of 0.4567 becomes lround(456.7) = 457, and a
    // missing fraction shows as 0.
    progressBar_->setRange(0, 1000);
    progressBar_->setValue(static_cast<int>(std::lround(fraction * 1000)));
    progressPercent_->setText(MainWindow::percentText(fraction));
  }
  // The bar's accessible name copies the step text, even while the block is hidden and the text
  // keeps its last value.
  progressBar_->setAccessibleName(progressText_->text());

  const CardModel::Totals totals = card_.totals();
  QString text;
  // While examining, the text stays empty, so the totals line is hidden.
  if (!examining) {
    if (card_.entries().empty()) {
      text = uiText("Aucune vidéo trouvée.");
    } else {
      text = uiText(
          "Réparés : %d · Déjà lisibles : %d · Échecs : %d · Pas des vidéos : %d · Non traités : "
          "%d",
          std::int64_t(totals.repaired), std::int64_t(totals.readable), std::int64_t(totals.failed),
          std::int64_t(totals.notVideo), std::int64_t(totals.notDone));
    }
    // The skipped-files count adds a second line only when it is above zero, including under the
    // no-video message.
    if (card_.skippedFiles() > 0) {
      text += QLatin1Char('\n') + uiText("Fichiers écartés, qui ne sont pas des vidéos : %d",
                                         std::int64_t(card_.skippedFiles()));
    }
  }
  totals_->setText(text);
  totals_->setVisible(!text.isEmpty());
}

// The result card is checked first; refreshSelection never shows both cards, and nullptr means
// neither is shown. isVisibleTo is relative to this panel, so the answer holds even while the
// panel itself is hidden.
QWidget* CardPanel::selectionWidget() const {
  if (result_->isVisibleTo(this)) return result_;
  if (message_->isVisibleTo(this)) return message_;
  return nullptr;
}

void CardPanel::refreshSelection() {
  const int row = card_.selected();
  // Moving the current item emits currentItemChanged, which calls the model's select again; the
  // check skips this when the row is already current.
  if (QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
      item && list_->currentItem() != item) {
    list_->setCurrentItem(item);
  }
  const CardModel::Entry* entry = row >= 0 ? &card_.entries()[row] : nullptr;
  // An entry with a result shows the result card, and a message shows only for an entry without
  // one, so at most one card is visible.
  const bool repaired = entry && entry->result;
  result_->setVisible(repaired);
  if (repaired) result_->setResult(*entry->result);
  const bool told = entry && !repaired && !entry->message.isEmpty();
  message_->setVisible(told);
  if (told) {
    messageTitle_->setText(fileName(entry->file));
    messageText_->setText(entry->message);
    message_->update();
  }
  // A waiting entry hides its reference line even when a reference is already chosen.
  const bool referenced = entry && entry->reference && entry->state != State::waiting;
  reference_->setVisible(referenced);
  if (referenced) {
    // The reason names the reference already.
    reference_->setText(entry->referenceReason.isEmpty()
                            ? uiText("Référence : %@", fileName(*entry->reference).toStdString())
                            : entry->referenceReason);
  }
  // Mnemonics are reassigned for the whole window after the cards' visibility has changed.
  Mnemonics::assign(window());
}

void CardPanel::announceEnd() {
  const bool running = card_.isRunning();
  // Announces only on the change from running to not running. wasRunning_ starts false, so true
  // then false announces the totals, while false then false stays silent.
  if (wasRunning_ && !running) announce(totals_, totals_->text(), Announcement::polite);
  wasRunning_ = running;
}

}  // namespace clipsalve
