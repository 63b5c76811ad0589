/*
 * Shows the outcome of a successful repair as a rounded, tinted frame: heading, output file name,
 * duration, resolution and rate, note lines, action buttons and a row for remembering the camera's
 * settings. The constructor builds every widget once. `setResult` then fills them for one result
 * and rebuilds only the note labels. The buttons act through the model on the output and report
 * paths of the result last given. `showLearning` follows the model's learning signal, shows or
 * hides the remember button and its status, and assigns the window's Alt-key letters again each
 * time.
 */
#include "ui/result_card.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>

#include "support/l10n.h"
#include "ui/announcement.h"
#include "ui/appearance.h"
#include "ui/file_name_view.h"
#include "ui/mnemonics.h"
#include "ui/repair_model.h"
#include "ui/symbols.h"
#include "ui/ui_text.h"

namespace clipsalve {

// Uses the fewest decimals, up to `decimals`, that still give the value within a small tolerance.
// For 29.97 with 5: at one decimal 299.7 is 0.3 from 300, at two 2997 rounds to itself, so two
// decimals give "29.97", or "29,97" in a French locale; 25 gives "25".
QString formatDecimal(double value, int decimals) {
  int used = 0;
  double scale = 1;
  while (used < decimals && std::abs(std::round(value * scale) - value * scale) > 1e-6 * scale) {
    ++used;
    scale *= 10;
  }
  QLocale locale(QString::fromStdString(L10n::locale()));
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(value, 'f', used);
}

QStringList ResultCard::displayNotes(const RepairResult& result) {
  // The order is fixed: the dropped frame, the flight metadata, the manual rate, then one line for
  // each sound of the result.
  QStringList notes;
  if (result.noteKinds.contains(RepairNoteKind::terminalFrameDropped)) {
    notes << uiText("La dernière image incomplète a été écartée.");
  }
  if (result.noteKinds.contains(RepairNoteKind::djiMetadataOmitted)) {
    notes << uiText("Les métadonnées de vol ne sont pas reprises dans ce MP4.");
  }
  if (result.noteKinds.contains(RepairNoteKind::manualFrameRate)) {
    // The manual rate keeps up to five decimals, so 23.976 shows as given rather than rounded to
    // two places.
    notes << uiText("Cadence manuelle : %@ images/s.",
                    formatDecimal(result.frameRate, 5).toStdString());
  }
  // One line per sound of the recording: a clip without its sound is not whole.
  for (const RepairSound& sound : result.sounds) {
    switch (sound.status) {
      case RepairSound::Status::recovered:
        notes << uiText("Son : %@, %.1f s", sound.displayName, sound.duration);
        break;
      case RepairSound::Status::truncated:
        notes << uiText("Son : %@, %.1f s seulement", sound.displayName, sound.duration);
        break;
      case RepairSound::Status::notRecovered:
        notes << uiText("Son non récupéré");
        break;
      // An omitted sound adds no line at all.
      case RepairSound::Status::omitted:
        break;
    }
  }
  return notes;
}

QString ResultCard::durationText(double seconds) {
  // Minutes are the whole seconds divided by 60, and the seconds are the remainder: 125.34 gives 2
  // minutes and 5.34 seconds, which "%04.1f" pads to "05.3".
  const std::int64_t minutes = static_cast<std::int64_t>(seconds) / 60;
  return uiText("%d min %04.1f s", minutes, std::fmod(seconds, 60.0));
}

QString ResultCard::resolutionText(const RepairResult& result) {
  // Uses the display dimensions of the result rather than its stored width and height.
  return uiText("%d × %d", result.displayWidth(), result.displayHeight());
}

QString ResultCard::frameRateText(double frameRate) {
  // Always two decimals: 25 shows as "25.00" and 29.97 as "29.97".
  return uiText("%.2f i/s", frameRate);
}

namespace {

QLabel* statLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // A small demi-bold caption in the secondary tone, above each value.
  label->setFont(Appearance::scaled(parent->font(), 0.72, QFont::DemiBold));
  Appearance::setTone(label, Appearance::Tone::secondary);
  return label;
}

QLabel* statValue(QWidget* parent) {
  auto* label = new QLabel(parent);
  // A fixed-width system font, sized from the parent's font, whose values the user can select and
  // copy.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(Appearance::scaled(parent->font(), 0.95).pointSizeF());
  mono.setWeight(Appearance::emphasis(QFont::Medium));
  label->setFont(mono);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

ResultCard::ResultCard(RepairModel& model, QWidget* parent) : QFrame(parent), model_(model) {
  setObjectName(QStringLiteral("repairSuccess"));
  setAccessibleName(uiText("Votre vidéo est récupérée"));
  // Marked as a notification region, with the same title as its heading.
  setAccessibleRegion(this, QAccessible::Notification);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);

  auto* heading = new QHBoxLayout();
  heading->setSpacing(13);
  heading->addWidget(new SymbolLabel(Symbol::checkmarkCircleFill, Appearance::accent(), 34, this));
  auto* headingTexts = new QVBoxLayout();
  headingTexts->setSpacing(4);
  auto* title = new QLabel(uiText("Votre vidéo est récupérée"), this);
  title->setFont(Appearance::title(font()));
  title->setWordWrap(true);
  auto* subtitle = new QLabel(uiText("La lecture complète a été vérifiée."), this);
  Appearance::setTone(subtitle, Appearance::Tone::secondary);
  subtitle->setWordWrap(true);
  headingTexts->addWidget(title);
  headingTexts->addWidget(subtitle);
  heading->addLayout(headingTexts, 1);
  column->addLayout(heading);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  Appearance::setTone(divider, Appearance::Tone::divider);
  column->addWidget(divider);

  fileName_ = new FileNameView(3, Qt::AlignLeft, this);
  fileName_->setObjectName(QStringLiteral("resultFileName"));
  fileName_->setFont(Appearance::headline(font()));
  column->addWidget(fileName_);

  auto* stats = new QHBoxLayout();
  stats->setSpacing(26);
  // Each stat is a caption over a value label; the label is written into the member passed by
  // reference, so `duration_`, `resolution_` and `frameRate_` exist before `setResult` fills them.
  const auto addStat = [&](const QString& label, QLabel*& value, const char* name) {
    auto* stat = new QVBoxLayout();
    stat->setSpacing(6);
    stat->addWidget(statLabel(label, this));
    value = statValue(this);
    value->setObjectName(QLatin1String(name));
    stat->addWidget(value);
    stats->addLayout(stat);
  };
  addStat(uiText("DURÉE"), duration_, "resultDuration");
  addStat(uiText("RÉSOLUTION"), resolution_, "resultResolution");
  addStat(uiText("CADENCE"), frameRate_, "resultFrameRate");
  stats->addStretch();
  column->addLayout(stats);

  auto* quality = new QLabel(uiText("Qualité d’origine conservée · Original intact"), this);
  quality->setFont(Appearance::caption(font()));
  quality->setWordWrap(true);
  Appearance::setTone(quality, Appearance::Tone::accent);
  column->addWidget(quality);

  // An empty container whose labels `setResult` replaces for each result.
  notes_ = new QWidget(this);
  notes_->setObjectName(QStringLiteral("resultNotes"));
  notesLayout_ = new QVBoxLayout(notes_);
  notesLayout_->setContentsMargins(0, 0, 0, 0);
  notesLayout_->setSpacing(6);
  column->addWidget(notes_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  auto* play =
      new QPushButton(symbolIcon(Symbol::playFill, Qt::white), uiText("Lire la vidéo"), this);
  play->setObjectName(QStringLiteral("playResult"));
  play->setProperty("prominent", true);
  // The French key, kept with the button, lets `Mnemonics::assign` choose its Alt letter.
  Mnemonics::rememberKey(play, "Lire la vidéo");
  auto* reveal = new QPushButton(uiText("Afficher dans le dossier"), this);
  Mnemonics::rememberKey(reveal, "Afficher dans le dossier");
  reveal->setObjectName(QStringLiteral("revealResult"));
  auto* report = new QPushButton(uiText("Rapport"), this);
  Mnemonics::rememberKey(report, "Rapport");
  report->setObjectName(QStringLiteral("openReport"));
  report->setFlat(true);
  report->setCursor(Qt::PointingHandCursor);
  Appearance::setTone(report, Appearance::Tone::accent);
  // None of the three becomes the default button when it takes focus.
  for (QPushButton* button : {play, reveal, report}) button->setAutoDefault(false);
  Appearance::makeLarge(play);
  Appearance::makeLarge(reveal);
  buttons->addWidget(play);
  buttons->addWidget(reveal);
  buttons->addStretch();
  buttons->addWidget(report);
  column->addLayout(buttons);

  // After a repair with a reference: its settings can be kept for repairs without one.
  auto* learning = new QHBoxLayout();
  learning->setSpacing(10);
  remember_ = new QPushButton(uiText("Retenir les réglages de cette caméra"), this);
  Mnemonics::rememberKey(remember_, "Retenir les réglages de cette caméra");
  remember_->setObjectName(QStringLiteral("rememberCamera"));
  remember_->setAutoDefault(false);
  learningStatus_ = new QLabel(this);
  learningStatus_->setObjectName(QStringLiteral("rememberCameraStatus"));
  learningStatus_->setFont(Appearance::caption(font()));
  learningStatus_->setWordWrap(true);
  learningStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  learning->addWidget(remember_);
  learning->addWidget(learningStatus_, 1);
  column->addLayout(learning);
  connect(remember_, &QPushButton::clicked, &model_, &RepairModel::learnCameraSettings);
  connect(&model_, &RepairModel::learningChanged, this, &ResultCard::showLearning);
  // Called once here, so the row matches the model's learning state before any signal arrives.
  showLearning();

  // The lambdas read `result_` at click time, so each one acts on the last result passed to
  // `setResult`.
  connect(play, &QPushButton::clicked, this, [this] { model_.play(fileUrl(result_.outputURL)); });
  connect(reveal, &QPushButton::clicked, this,
          [this] { model_.reveal(fileUrl(result_.outputURL)); });
  connect(report, &QPushButton::clicked, this, [this] { model_.play(fileUrl(result_.reportURL)); });
}

void ResultCard::showLearning() {
  using Learning = RepairModel::Learning;
  const Learning state = model_.learning();
  // The button is shown while learning is offered, running or failed, and hidden when unavailable
  // or learned. It is clickable only when available or failed, so a failure can be retried.
  remember_->setVisible(state == Learning::available || state == Learning::learning ||
                        state == Learning::failed);
  remember_->setEnabled(state == Learning::available || state == Learning::failed);
  learningStatus_->setText(model_.learningText());
  learningStatus_->setVisible(!model_.learningText().isEmpty());
  // Orange marks a failure's message; progress and success stay in the secondary tone.
  Appearance::setTone(learningStatus_, state == Learning::failed ? Appearance::Tone::orange
                                                                 : Appearance::Tone::secondary);
  // Which buttons are visible may just have changed, so the letters of the whole window are
  // assigned again.
  Mnemonics::assign(window());
}

void ResultCard::setResult(const RepairResult& result) {
  result_ = result;
  const QString name = QString::fromStdString(result.outputURL.filename().string());
  fileName_->setName(name);
  fileName_->setAccessibleName(name);
  duration_->setText(durationText(result.duration));
  resolution_->setText(resolutionText(result));
  frameRate_->setText(frameRateText(result.frameRate));

  // Each old note's label and its layout item are deleted before the new lines are added.
  while (QLayoutItem* item = notesLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QStringList notes = displayNotes(result);
  for (const QString& note : notes) {
    auto* line = new QLabel(note, notes_);
    line->setFont(Appearance::caption(font()));
    line->setWordWrap(true);
    Appearance::setTone(line, Appearance::Tone::secondary);
    notesLayout_->addWidget(line);
  }
  // Hidden when there is no note, so an empty container adds no space between the quality line and
  // the buttons.
  notes_->setVisible(!notes.isEmpty());
}

QString ResultCard::announcement() const {
  // The heading, then the output file name on its own line.
  return uiText("Votre vidéo est récupérée") + QLatin1Char('\n') + fileName_->name();
}

void ResultCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by half a pixel, so the 1-pixel border lies on pixel centres inside the widget and is
  // not clipped at the edges.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  painter.fillPath(shape, Appearance::accent(0.07));
  painter.setPen(QPen(Appearance::accent(0.2), 1));
  painter.drawPath(shape);
}

}  // namespace clipsalve
