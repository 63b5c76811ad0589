/*
 * Builds the single main window from a header, a scrolling column and a footer, separated by
 * dividers, and keeps every widget in step with RepairModel and its CardModel. Model signals lead
 * to refresh(), which sets visibility, texts and enabled states from the status, from whether the
 * card holds several videos and from whether a single result exists. refreshEvents() rebuilds the
 * processing details and refreshCompletion() opens or closes the completion sheet. refresh() also
 * reassigns mnemonics, announces status changes to assistive tools and, once the layout settles,
 * scrolls the status into view. The build methods create every widget before the constructor's
 * first refresh.
 */
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "support/l10n.h"
#include "ui/announcement.h"
#include "ui/appearance.h"
#include "ui/application_badge.h"
#include "ui/capsule.h"
#include "ui/card.h"
#include "ui/card_model.h"
#include "ui/card_panel.h"
#include "ui/column_content.h"
#include "ui/completion_sheet.h"
#include "ui/disclosure_button.h"
#include "ui/disclosure_section.h"
#include "ui/donation.h"
#include "ui/drop_zone.h"
#include "ui/eliding_label.h"
#include "ui/focus_ring.h"
#include "ui/mnemonics.h"
#include "ui/repair_model.h"
#include "ui/result_card.h"
#include "ui/symbols.h"
#include "ui/ui_text.h"
#include "ui/window_style.h"

namespace clipsalve {

namespace {

using Status = RepairModel::Status;
using Tone = Appearance::Tone;
using WindowStyle::divider;
using WindowStyle::label;
using WindowStyle::largeButton;

}  // namespace

// Rounds the clamped fraction to whole percent: 0.4567 gives 46, -0.2 gives 0 and 1.3 gives 100.
// The number takes the locale's digits and grouping, then the sign is spaced by language.
QString MainWindow::percentText(double fraction) {
  const int percent = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100));
  const std::string code = L10n::languageCode();
  QLocale locale(QString::fromStdString(L10n::locale()));
  const QString number = locale.toString(percent);
  // French sets a narrow no-break space before the sign, most European languages a no-break
  // space, English and the East Asian languages none.
  if (code == "fr") return number + QChar(0x202F) + QLatin1Char('%');
  // starts_with covers zh-Hans and zh-Hant alike.
  if (code == "en" || code == "ja" || code == "ko" || code.starts_with("zh")) {
    return number + QLatin1Char('%');
  }
  // Every other language code, such as de or es, takes the no-break space.
  return number + QChar(0x00A0) + QLatin1Char('%');
}

// "auto" gets the recommended wording; any other value is parsed as a number and written with
// formatDecimal(…, 3) into the frames-per-second text. A value that does not parse becomes 0.
QString MainWindow::cadenceLabel(const QString& cadence) {
  if (cadence == QLatin1String("auto")) return uiText("Automatique (recommandé)");
  return uiText("%@ images/s", formatDecimal(cadence.toDouble(), 3).toStdString());
}

MainWindow::MainWindow(RepairModel& model, BundleInfo info, QWidget* parent)
    : QMainWindow(parent), model_(model), info_(std::move(info)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Clipsalve"));
  setLocale(QLocale(QString::fromStdString(L10n::locale())));
  setWindowIcon(applicationIcon(Appearance::accent()));
  setStyleSheet(WindowStyle::buttonStyleSheet());

  auto* content = new QWidget(this);
  content->setMinimumSize(minimumContentSize);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildHeader());
  layout->addWidget(divider(content));
  // Only the column takes stretch 1, so extra height goes to the scrolling area while the header
  // and footer keep their hinted heights.
  layout->addWidget(buildColumn(), 1);
  layout->addWidget(divider(content));
  layout->addWidget(buildFooter());
  setCentralWidget(content);
  resize(defaultSize);

  // Return and the keypad's Enter both go through startFromKeyboard, with window-wide context, so
  // the key works wherever the focus is in this window.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &MainWindow::startFromKeyboard);
  }

  // Each of these model signals leads to a full refresh; refresh reads everything from the model,
  // so each call reflects the model as it stands.
  for (auto signal :
       {&RepairModel::inputChanged, &RepairModel::referenceChanged,
        &RepairModel::outputDirectoryChanged, &RepairModel::cadenceChanged,
        &RepairModel::statusChanged, &RepairModel::progressChanged, &RepairModel::resultChanged,
        &RepairModel::errorTextChanged, &RepairModel::inputAlreadyReadableChanged}) {
    connect(&model_, signal, this, &MainWindow::refresh);
  }
  for (auto signal : {&CardModel::listChanged, &CardModel::stateChanged}) {
    connect(&model_.card(), signal, this, &MainWindow::refresh);
  }
  // A file's progress changes nothing the window draws beside the list; its end may.
  connect(&model_.card(), &CardModel::entryChanged, this, [this](int row) {
    const CardModel::State state = model_.card().entries()[row].state;
    if (state != CardModel::State::repairing) refresh();
  });
  // The details list hangs on both the events and the status, since the last event's mark follows
  // the status.
  connect(&model_, &RepairModel::eventsChanged, this, &MainWindow::refreshEvents);
  connect(&model_, &RepairModel::statusChanged, this, &MainWindow::refreshEvents);
  connect(&model_, &RepairModel::completionChanged, this, &MainWindow::refreshCompletion);

  // F10 opens the menu bar, as in every desktop's own applications.
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
  menuKey->setContext(Qt::WindowShortcut);
  connect(menuKey, &QShortcut::activated, this, &MainWindow::openMenuBar);

  // The window is the ring's parent, so the ring is deleted with it.
  new FocusRing(this);
  Appearance::followPalette(this);
  // The first calls fill every widget from the model's present state, after all the build methods
  // have created them.
  refresh();
  refreshEvents();
  refreshCompletion();
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(28, 23, 28, 23);
  row->setSpacing(16);
  row->addWidget(new ApplicationBadge(header));
  auto* names = new QVBoxLayout();
  names->setSpacing(4);
  QFont nameFont = font();
  nameFont.setPixelSize(29);
  nameFont.setBold(true);
  names->addWidget(new QLabel(QStringLiteral("Clipsalve"), header));
  // The name label is the first widget added to names, so itemAt(0) reaches it to set the 29-pixel
  // bold font.
  static_cast<QLabel*>(names->itemAt(0)->widget())->setFont(nameFont);
  names->addWidget(
      label(uiText("Retrouvez vos vidéos. Gardez leur qualité."), header, font(), Tone::secondary));
  row->addLayout(names, 1);
  row->addWidget(new Capsule(uiText("Sur votre ordinateur"), header), 0, Qt::AlignVCenter);
  return header;
}

QWidget* MainWindow::buildColumn() {
  auto* scroll = new QScrollArea(this);
  // column_ keeps the scroll area for statusWidget and revealStatus, which look into it and scroll
  // it.
  column_ = scroll;
  scroll->setObjectName(QStringLiteral("column"));
  // The column scrolls with the wheel and follows the focus; it is no stop of the Tab key
  // itself, where the focus would be on nothing to be seen.
  scroll->setFocusPolicy(Qt::NoFocus);
  // The content follows the viewport's width, with no horizontal bar, so long texts wrap or elide
  // instead of scrolling sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new ColumnContent(scroll);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(18);

  dropZone_ = new DropZone(column);
  // A drop is accepted only if the model opens the URLs; the drop zone gets that answer back.
  dropZone_->setDropHandler([this](const QList<QUrl>& urls) { return acceptDrop(urls); });
  connect(dropZone_, &DropZone::clicked, &model_, &RepairModel::chooseInput);
  layout->addWidget(dropZone_);

  resultCard_ = new ResultCard(model_, column);
  layout->addWidget(resultCard_);

  hint_ = label(uiText("Détection H.264 / H.265 et réglages de caméra que vous avez enregistrés. "
                       "Une référence peut aider pour les formats non reconnus."),
                column, Appearance::caption(font()), Tone::secondary);
  hint_->setObjectName(QStringLiteral("hint"));
  layout->addWidget(hint_);
  layout->addWidget(buildReferenceRow());
  layout->addWidget(buildOptions());
  layout->addWidget(buildStatusPanel());
  layout->addWidget(buildDetails());
  layout->addStretch();
  // In the drop zone's place; made last, so the one video's panels come first among the
  // window's children.
  cardPanel_ = new CardPanel(model_, column);
  layout->insertWidget(layout->indexOf(dropZone_) + 1, cardPanel_);
  scroll->setWidget(column);
  // Neither the viewport nor the column fills its background, so the window's own background shows
  // behind the cards.
  scroll->viewport()->setAutoFillBackground(false);
  column->setAutoFillBackground(false);
  return scroll;
}

QWidget* MainWindow::buildReferenceRow() {
  auto* row = new Card(&Appearance::cardBackground, this);
  row->setObjectName(QStringLiteral("referenceRow"));
  referenceRow_ = row;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(13);
  auto* icon = new SymbolLabel(Symbol::docOnDoc, Appearance::secondaryText(palette()), 22, row);
  Appearance::setTone(icon, Tone::secondary);
  icon->setFixedWidth(28);
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  auto* titleLine = new QHBoxLayout();
  titleLine->setSpacing(7);
  titleLine->addWidget(label(uiText("Vidéo de référence"), row,
                             Appearance::scaled(font(), 1.0, QFont::Medium), Tone::primary, false));
  QFont optional = font();
  // A fixed 9-pixel size for the optional tag, whatever the size of the window's font.
  optional.setPixelSize(9);
  optional.setWeight(Appearance::emphasis(QFont::DemiBold));
  titleLine->addWidget(label(uiText("FACULTATIF"), row, optional, Tone::tertiary, false), 0,
                       Qt::AlignVCenter);
  titleLine->addStretch();
  texts->addLayout(titleLine);
  // An eliding label, so neither a long reference name nor the longer explanation widens the row;
  // refresh sets its text.
  referenceName_ = new ElidingLabel(row);
  referenceName_->setFont(Appearance::caption(font()));
  Appearance::setTone(referenceName_, Tone::secondary);
  referenceName_->setObjectName(QStringLiteral("referenceName"));
  texts->addWidget(referenceName_);
  layout->addLayout(texts, 1);

  removeReference_ = new QToolButton(row);
  removeReference_->setObjectName(QStringLiteral("removeReference"));
  removeReference_->setAutoRaise(true);
  Appearance::setTone(removeReference_, Tone::secondary);
  Appearance::setButtonSymbol(removeReference_, Symbol::xmarkCircleFill, 18);
  removeReference_->setIconSize(QSize(18, 18));
  removeReference_->setToolTip(uiText("Retirer la référence"));
  removeReference_->setAccessibleName(uiText("Retirer la référence"));
  // Removing sets the model's reference to none; refresh then hides this button and relabels the
  // choose button.
  connect(removeReference_, &QToolButton::clicked, this,
          [this] { model_.setReference(std::nullopt); });
  layout->addWidget(removeReference_);

  // Its text is left empty here: refresh sets Add or Change according to whether a reference is
  // chosen.
  chooseReference_ = largeButton(QString(), "chooseReference", row);
  chooseReference_->setMinimumHeight(0);
  connect(chooseReference_, &QPushButton::clicked, &model_, &RepairModel::chooseReference);
  layout->addWidget(chooseReference_);
  return row;
}

QWidget* MainWindow::buildOptions() {
  options_ =
      new DisclosureSection(uiText("Options d’enregistrement"), font(), Tone::primary, 15, this);
  options_->setObjectName(QStringLiteral("savingOptions"));
  options_->toggle()->setObjectName(QStringLiteral("optionsToggle"));
  // The key given is the same source text that uiText translated for the title.
  Mnemonics::rememberKey(options_->toggle(), "Options d’enregistrement");
  // What the section shows or hides takes or gives back its letters.
  connect(options_->toggle(), &QAbstractButton::clicked, this, [this] { Mnemonics::assign(this); });
  QWidget* optionsContent = options_->content();
  auto* content = new QVBoxLayout(optionsContent);
  content->setContentsMargins(4, 0, 4, 0);
  content->setSpacing(16);

  auto* destinationRow = new QHBoxLayout();
  auto* destinationTexts = new QVBoxLayout();
  destinationTexts->setSpacing(3);
  destinationTexts->addWidget(
      label(uiText("Dossier de destination"), optionsContent,
            Appearance::scaled(Appearance::caption(font()), 1.0, QFont::Medium), Tone::primary));
  destinationPath_ = new ElidingLabel(optionsContent);
  destinationPath_->setFont(Appearance::caption(font()));
  Appearance::setTone(destinationPath_, Tone::secondary);
  destinationPath_->setObjectName(QStringLiteral("destinationPath"));
  destinationTexts->addWidget(destinationPath_);
  destinationRow->addLayout(destinationTexts, 1);
  auto* chooseDestination = largeButton(uiText("Choisir…"), "chooseDestination", optionsContent);
  Mnemonics::rememberKey(chooseDestination, "Choisir…");
  chooseDestination->setMinimumHeight(0);
  connect(chooseDestination, &QPushButton::clicked, &model_, &RepairModel::chooseDestination);
  destinationRow->addWidget(chooseDestination, 0, Qt::AlignVCenter);
  content->addLayout(destinationRow);

  auto* cadenceRow = new QHBoxLayout();
  QLabel* cadenceName =
      label(uiText("Cadence"), optionsContent, Appearance::caption(font()), Tone::primary, false);
  Mnemonics::rememberKey(cadenceName, "Cadence");
  cadenceRow->addWidget(cadenceName);
  cadenceRow->addStretch();
  cadencePicker_ = new QComboBox(optionsContent);
  // The buddy lets the Cadence label's mnemonic move the focus to the picker.
  cadenceName->setBuddy(cadencePicker_);
  cadencePicker_->setObjectName(QStringLiteral("cadencePicker"));
  cadencePicker_->setAccessibleName(uiText("Cadence"));
  cadencePicker_->setFixedWidth(245);
  // Item data holds the raw cadence value, "auto" first and then each value of
  // RepairModel::cadenceList; refresh finds the current item by that data.
  cadencePicker_->addItem(cadenceLabel(QStringLiteral("auto")), QStringLiteral("auto"));
  for (const QString& rate : RepairModel::cadenceList)
    cadencePicker_->addItem(cadenceLabel(rate), rate);
  // activated fires only on a user's choice, not when refresh sets the index, so setting the
  // picker from the model sends nothing back to it.
  connect(cadencePicker_, &QComboBox::activated, this,
          [this](int index) { model_.setCadence(cadencePicker_->itemData(index).toString()); });
  cadenceRow->addWidget(cadencePicker_);
  content->addLayout(cadenceRow);

  QFont smallest = Appearance::smallCaption(font());
  // refresh shows this only for a manual cadence while a reference is chosen.
  manualRateWarning_ = label(uiText("Une cadence manuelle change la vitesse de lecture. La piste "
                                    "audio sera écartée pour éviter une désynchronisation."),
                             optionsContent, smallest, Tone::orange);
  manualRateWarning_->setObjectName(QStringLiteral("manualRateWarning"));
  content->addWidget(manualRateWarning_);
  content->addWidget(label(uiText("Un nouveau fichier sera créé. Aucun fichier existant ne sera "
                                  "remplacé."),
                           optionsContent, smallest, Tone::secondary));
  return options_;
}

QWidget* MainWindow::buildStatusPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("statusPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  progressCard_ = new Card(&Appearance::cardBackground, panel);
  progressCard_->setObjectName(QStringLiteral("repairProgress"));
  setAccessibleRegion(progressCard_, QAccessible::StatusBar);
  auto* progress = new QVBoxLayout(progressCard_);
  progress->setContentsMargins(18, 18, 18, 18);
  progress->setSpacing(11);
  auto* stageLine = new QHBoxLayout();
  progressStage_ = label(QString(), progressCard_, Appearance::headline(font()), Tone::primary);
  progressStage_->setObjectName(QStringLiteral("progressStage"));
  QFont digits = Appearance::caption(font());
  progressPercent_ = label(QString(), progressCard_, digits, Tone::secondary, false);
  progressPercent_->setObjectName(QStringLiteral("progressPercent"));
  stageLine->addWidget(progressStage_, 1);
  stageLine->addWidget(progressPercent_, 0, Qt::AlignRight | Qt::AlignVCenter);
  progress->addLayout(stageLine);
  progressBar_ = WindowStyle::progressBar("progressBar", progressCard_);
  progress->addWidget(progressBar_);
  progressDetail_ = label(QString(), progressCard_, Appearance::caption(font()), Tone::secondary);
  progressDetail_->setObjectName(QStringLiteral("progressDetail"));
  progress->addWidget(progressDetail_);
  layout->addWidget(progressCard_);

  // Orange for a failure; a video that plays already is news, not a failure.
  errorCard_ = new Card(
      [this](const QPalette& palette) {
        return model_.inputAlreadyReadable() ? Appearance::cardBackground(palette)
                                             : WindowStyle::failureFill(palette);
      },
      panel);
  errorCard_->setObjectName(QStringLiteral("repairError"));
  setAccessibleRegion(errorCard_, QAccessible::AlertMessage);
  auto* error = new QHBoxLayout(errorCard_);
  error->setContentsMargins(18, 18, 18, 18);
  error->setSpacing(12);
  errorSymbol_ =
      new SymbolLabel(Symbol::exclamationTriangle, Appearance::orange(), 22, errorCard_);
  errorSymbol_->setObjectName(QStringLiteral("repairErrorSymbol"));
  Appearance::setTone(errorSymbol_, Tone::orange);
  error->addWidget(errorSymbol_, 0, Qt::AlignTop);
  auto* errorTexts = new QVBoxLayout();
  errorTexts->setSpacing(5);
  errorTitle_ = label(QString(), errorCard_, Appearance::headline(font()), Tone::primary);
  errorTitle_->setObjectName(QStringLiteral("repairErrorTitle"));
  errorText_ = label(QString(), errorCard_, Appearance::caption(font()), Tone::primary);
  errorText_->setObjectName(QStringLiteral("repairErrorText"));
  errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  errorText_->setTextFormat(Qt::PlainText);
  // A tool's message may hold a path longer than the card is wide: the card keeps the
  // window's width, and the text can still be selected whole.
  errorText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  errorTexts->addWidget(errorTitle_);
  errorTexts->addWidget(errorText_);
  error->addLayout(errorTexts, 1);
  layout->addWidget(errorCard_);

  cancelledLine_ = new QWidget(panel);
  cancelledLine_->setObjectName(QStringLiteral("repairCancelled"));
  setAccessibleRegion(cancelledLine_, QAccessible::Notification);
  auto* cancelled = new QHBoxLayout(cancelledLine_);
  cancelled->setContentsMargins(0, 0, 0, 0);
  cancelled->setSpacing(8);
  auto* pause = new SymbolLabel(Symbol::pauseCircle, Appearance::secondaryText(palette()), 18,
                                cancelledLine_);
  Appearance::setTone(pause, Tone::secondary);
  cancelled->addWidget(pause);
  cancelledText_ = label(uiText("Réparation arrêtée. Votre fichier d’origine est intact."),
                         cancelledLine_, font(), Tone::secondary);
  cancelled->addWidget(cancelledText_, 1);
  layout->addWidget(cancelledLine_);

  badges_ = new QWidget(panel);
  badges_->setObjectName(QStringLiteral("badges"));
  auto* badges = new QHBoxLayout(badges_);
  badges->setContentsMargins(0, 5, 0, 0);
  badges->setSpacing(22);
  badges->addStretch();
  const QFont smallest = Appearance::smallCaption(font());
  // Each text is looked up where it is written, so the key list sees all three.
  for (const auto& [symbol, text] :
       {std::pair{Symbol::shieldCheckered, uiText("Original préservé")},
        std::pair{Symbol::sparklesTv, uiText("Sans recompression")},
        std::pair{Symbol::wifiSlash, uiText("Aucun envoi en ligne")}}) {
    auto* item = new QHBoxLayout();
    item->setSpacing(5);
    auto* icon = new SymbolLabel(symbol, Appearance::secondaryText(palette()), 13, badges_);
    Appearance::setTone(icon, Tone::secondary);
    item->addWidget(icon);
    item->addWidget(label(text, badges_, smallest, Tone::secondary, false));
    badges->addLayout(item);
  }
  badges->addStretch();
  layout->addWidget(badges_);
  return panel;
}

QWidget* MainWindow::buildDetails() {
  details_ = new DisclosureSection(uiText("Détails du traitement"), Appearance::caption(font()),
                                   Tone::secondary, 10, this);
  details_->setObjectName(QStringLiteral("processingDetails"));
  details_->toggle()->setObjectName(QStringLiteral("detailsToggle"));
  Mnemonics::rememberKey(details_->toggle(), "Détails du traitement");
  details_->content()->setObjectName(QStringLiteral("detailsList"));
  // refreshEvents empties and refills this layout; the section itself shows only when there are
  // events.
  detailsLayout_ = new QVBoxLayout(details_->content());
  detailsLayout_->setContentsMargins(4, 0, 0, 0);
  detailsLayout_->setSpacing(8);
  return details_;
}

QWidget* MainWindow::buildFooter() {
  auto* footer = new QWidget(this);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(28, 19, 28, 19);
  row->setSpacing(16);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  footerNote_ = label(QString(), footer, Appearance::caption(font()), Tone::secondary);
  footerNote_->setObjectName(QStringLiteral("footerNote"));
  texts->addWidget(footerNote_);
  // The version line uses the bundle's short version read at startup and stays the same for the
  // window's life.
  auto* version = label(uiText("Clipsalve · %@", info_.shortVersion.toStdString()), footer,
                        Appearance::smallCaption(font()), Tone::tertiary);
  version->setObjectName(QStringLiteral("footerVersion"));
  texts->addWidget(version);
  row->addLayout(texts, 1);

  openFolderButton_ = largeButton(uiText("Ouvrir le dossier"), "openResultsFolder", footer);
  Mnemonics::rememberKey(openFolderButton_, "Ouvrir le dossier");
  // Opening the results folder is a card action: refresh shows this button only with several
  // videos, nothing running and a results folder known.
  connect(openFolderButton_, &QPushButton::clicked, &model_.card(),
          &CardModel::openResultsFolder);
  cancelButton_ = largeButton(uiText("Arrêter"), "cancelRepair", footer);
  Mnemonics::rememberKey(cancelButton_, "Arrêter");
  connect(cancelButton_, &QPushButton::clicked, &model_, &RepairModel::cancel);
  startButton_ = largeButton(uiText("Réparer la vidéo"), "startRepair", footer);
  startButton_->setIcon(symbolIcon(Symbol::wandAndStars, Qt::white));
  startButton_->setProperty("prominent", true);
  // startRepair, not the model, decides whether the single video or the card's list starts.
  connect(startButton_, &QPushButton::clicked, this, &MainWindow::startRepair);
  newRepairButton_ = largeButton(uiText("Réparer une autre vidéo"), "newRepair", footer);
  connect(newRepairButton_, &QPushButton::clicked, &model_, &RepairModel::reset);
  // All four buttons sit in one row, each at least 120 pixels wide; refresh decides which of them
  // are visible.
  for (QPushButton* button : {openFolderButton_, cancelButton_, startButton_, newRepairButton_}) {
    Appearance::makeLarge(button);
    button->setMinimumWidth(std::max(button->minimumWidth(), 120));
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  return footer;
}

bool MainWindow::optionsExpanded() const {
  return options_->isExpanded();
}

bool MainWindow::detailsExpanded() const {
  return details_->isExpanded();
}

// Expanding or collapsing changes which controls are visible, so the mnemonics are assigned again.
void MainWindow::setOptionsExpanded(bool expanded) {
  options_->setExpanded(expanded);
  Mnemonics::assign(this);
}

void MainWindow::setDetailsExpanded(bool expanded) {
  details_->setExpanded(expanded);
  Mnemonics::assign(this);
}

bool MainWindow::acceptDrop(const QList<QUrl>& urls) {
  return model_.openUrls(urls);
}

void MainWindow::startFromKeyboard() {
  // Return acts on the button that has the focus; the start button answers only for the rest
  // of the window.
  if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      focused && focused != startButton_ && focused->window() == this) {
    if (focused->isEnabled()) focused->click();
    return;
  }
  // A hidden or disabled start button, as during a run, makes the key do nothing.
  if (startButton_->isVisible() && startButton_->isEnabled()) startRepair();
}

// With several videos open the card starts its list; otherwise the model starts the single repair.
void MainWindow::startRepair() {
  if (model_.card().isOpen()) {
    model_.card().start();
  } else {
    model_.start();
  }
}


// Everything derives from three facts: the status, whether the card holds several videos, and
// whether a single result exists. For example, one video repaired makes hasResult true: the drop
// zone, hint, reference row and options hide and the result card shows. With several videos
// hasResult is always false, whatever the model's result.
void MainWindow::refresh() {
  const Status status = model_.status();
  const CardModel& card = model_.card();
  const bool several = card.isOpen();
  // running counts either the single repair or the card's; the drop zone, the reference row and
  // the options are locked during both.
  const bool running = status == Status::running || card.isRunning();
  const bool hasResult = !several && model_.result().has_value();

  // The drop zone and the card panel exclude each other: the zone for one video without a result,
  // the panel for several.
  dropZone_->setVisible(!hasResult && !several);
  dropZone_->setEnabled(!running);
  dropZone_->setInput(model_.input());
  cardPanel_->setVisible(several);
  resultCard_->setVisible(hasResult);
  if (hasResult) resultCard_->setResult(*model_.result());

  hint_->setVisible(!hasResult && !several);
  referenceRow_->setVisible(!hasResult);
  options_->setVisible(!hasResult);
  referenceRow_->setEnabled(!running);
  options_->setEnabled(!running);

  const std::optional<QUrl>& reference = model_.reference();
  // A chosen reference shows its file name; otherwise the explanation depends on one video or
  // several.
  referenceName_->setFullText(
      reference ? QFileInfo(reference->toLocalFile()).fileName()
      : several ? uiText("Sans choix de votre part, chaque vidéo prend un clip lisible du même "
                         "mode trouvé à côté d’elle.")
                : uiText("Un clip lisible du même appareil, avec les mêmes réglages."));
  removeReference_->setVisible(reference.has_value());
  chooseReference_->setText(reference ? uiText("Changer…") : uiText("Ajouter…"));
  Mnemonics::rememberKey(chooseReference_, reference ? "Changer…" : "Ajouter…");

  // With several videos the path is the model's output directory, otherwise its destination; no
  // value means next to the original video.
  const std::optional<QUrl> destination = several ? model_.outputDirectory()
                                                  : model_.destination();
  destinationPath_->setFullText(destination ? destination->toLocalFile()
                                            : uiText("À côté de la vidéo d’origine"));
  const int cadenceIndex = cadencePicker_->findData(model_.cadence());
  // A cadence not among the items makes findData return -1, which falls back to the first item,
  // "auto".
  cadencePicker_->setCurrentIndex(std::max(cadenceIndex, 0));
  manualRateWarning_->setVisible(model_.cadence() != QLatin1String("auto") &&
                                 reference.has_value());

  progressCard_->setVisible(status == Status::running);
  errorCard_->setVisible(status == Status::failed);
  cancelledLine_->setVisible(status == Status::cancelled);
  // The badges show only while idle or succeeded and without a result card, for example before the
  // first repair.
  badges_->setVisible((status == Status::idle || status == Status::succeeded) && !hasResult);
  if (status == Status::running) {
    const RepairProgress& progress = model_.progress();
    progressStage_->setText(QString::fromStdString(progress.stage));
    progressDetail_->setText(QString::fromStdString(progress.detail));
    progressDetail_->setVisible(!progress.detail.empty());
    if (progress.fraction) {
      const double fraction = std::clamp(*progress.fraction, 0.0, 1.0);
      // The 0–1000 range gives the bar tenths of a percent: fraction 0.4567 sets 457.
      progressBar_->setRange(0, 1000);
      progressBar_->setValue(static_cast<int>(std::lround(fraction * 1000)));
      progressPercent_->setText(percentText(fraction));
      progressPercent_->setVisible(true);
    } else {
      progressBar_->setRange(0, 0);  // indeterminate
      progressPercent_->clear();
      progressPercent_->setVisible(false);
    }
  }
  if (status == Status::failed) {
    // A failed run on a video that already plays gets the information wording, symbol and accent
    // tone instead of the failure's.
    const bool readable = model_.inputAlreadyReadable();
    errorTitle_->setText(readable ? uiText("Votre vidéo est déjà lisible")
                                  : uiText("La réparation n’a pas abouti"));
    errorText_->setText(readable ? uiText("Il n’y a rien à réparer : elle se lit de bout en bout. "
                                          "Ouvrez-la dans votre lecteur vidéo habituel.")
                                 : model_.errorText());
    errorSymbol_->setSymbol(readable ? Symbol::infoCircle : Symbol::exclamationTriangle);
    Appearance::setTone(errorSymbol_, readable ? Tone::accent : Tone::orange);
    // The card's fill follows the readable flag, so it is repainted here.
    errorCard_->update();
  }

  footerNote_->setText(running ? uiText("Gardez le disque connecté pendant la réparation.")
                               : uiText("Traitement entièrement local"));
  // With several videos: the start while some wait, then the way back to one video; the
  // results' folder once one is repaired.
  const bool canStart = several ? card.canStart() : model_.input().has_value();
  // Finished means, with several videos, nothing being examined and nothing left to start; with
  // one, a result present.
  const bool finished = several ? !card.isExamining() && !card.canStart() : hasResult;
  startButton_->setText(several ? uiText("Réparer les vidéos") : uiText("Réparer la vidéo"));
  newRepairButton_->setText(several ? uiText("Réparer d’autres vidéos")
                                    : uiText("Réparer une autre vidéo"));
  Mnemonics::rememberKey(startButton_, several ? "Réparer les vidéos" : "Réparer la vidéo");
  Mnemonics::rememberKey(newRepairButton_,
                         several ? "Réparer d’autres vidéos" : "Réparer une autre vidéo");
  // The focus leaves a button that is about to disappear for the one that takes its place, so
  // the keyboard user stays in the footer.
  QPushButton* footerButton =
      running ? cancelButton_ : (finished ? newRepairButton_ : startButton_);
  const bool footerHadFocus = cancelButton_->hasFocus() || startButton_->hasFocus() ||
                              newRepairButton_->hasFocus() || openFolderButton_->hasFocus();
  // The target button is made visible before the focus moves, since a hidden widget cannot take
  // the focus; the others are hidden after it.
  footerButton->setVisible(true);
  startButton_->setEnabled(canStart);
  // The focus moves only if a footer button had it, so a user elsewhere in the window is not
  // pulled away.
  if (footerHadFocus && footerButton->isEnabled()) footerButton->setFocus();
  cancelButton_->setVisible(running);
  startButton_->setVisible(!running && !finished);
  // With several videos this button also shows while nothing runs before the end, as the way back
  // to one video.
  newRepairButton_->setVisible(!running && (finished || several));
  openFolderButton_->setVisible(several && !running && card.resultsFolder().has_value());

  // Mnemonics are assigned after the visibility changes above, and the status is announced before
  // shownStatus_ is updated, since announceStatus compares against it.
  Mnemonics::assign(this);
  announceStatus();
  // Scrolling to the status happens once for each status change, not on every progress refresh.
  if (!shownStatus_ || *shownStatus_ != int(status)) {
    shownStatus_ = int(status);
    // After the layout has taken in what appeared and disappeared.
    QMetaObject::invokeMethod(this, &MainWindow::revealStatus, Qt::QueuedConnection);
  }
}

// Returns the first visible one of the result card, progress card, error card and cancelled line,
// in that order, or null. Visibility is judged relative to the column's content widget, so the
// answer does not depend on the window being shown.
QWidget* MainWindow::statusWidget() const {
  for (QWidget* candidate :
       {static_cast<QWidget*>(resultCard_), progressCard_, errorCard_, cancelledLine_}) {
    if (candidate->isVisibleTo(column_->widget())) return candidate;
  }
  return nullptr;
}

void MainWindow::revealStatus() {
  QWidget* shown = statusWidget();
  if (!shown) return;
  // Each pass of the layouts may wrap texts anew at their final width and ask for another.
  for (int pass = 0; pass < 4; ++pass) {
    // Flushing posted layout requests up to four times lets nested wrapping settle before the
    // position is measured; the 18-pixel margin keeps the widget off the viewport's edge.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  column_->ensureWidgetVisible(shown, 0, 18);
}

// Called from refresh before shownStatus_ is updated, so changed is true only on the first refresh
// after a status change.
void MainWindow::announceStatus() {
  const Status status = model_.status();
  const bool changed = !shownStatus_ || *shownStatus_ != int(status);
  switch (status) {
    case Status::running: {
      const RepairProgress& progress = model_.progress();
      const QString stage = QString::fromStdString(progress.stage);
      // The bar's accessible name and description follow the stage and detail on every refresh.
      progressBar_->setAccessibleName(stage);
      progressBar_->setAccessibleDescription(QString::fromStdString(progress.detail));
      // Each new stage is told once; the bar's value speaks for the fraction.
      if (changed || stage != announcedStage_) {
        announcedStage_ = stage;
        announce(progressCard_, stage, Announcement::polite);
      }
      break;
    }
    case Status::failed:
      // Title and text are read from the labels refresh has just filled, so the wording for an
      // already readable video is announced when it applies.
      if (changed) {
        announce(errorCard_, errorTitle_->text() + QLatin1Char('\n') + errorText_->text(),
                 Announcement::alert);
      }
      break;
    case Status::cancelled:
      if (changed) announce(cancelledLine_, cancelledText_->text(), Announcement::polite);
      break;
    case Status::succeeded:
      // A success is announced only when a single result exists.
      if (changed && model_.result()) {
        announce(resultCard_, resultCard_->announcement(), Announcement::polite);
      }
      break;
    case Status::idle:
      break;
  }
  // Clearing the stage outside a run makes the first stage of the next run be announced even if
  // its text repeats.
  if (status != Status::running) announcedStage_.clear();
}

void MainWindow::openMenuBar() {
  QMenuBar* bar = menuBar();
  const QList<QAction*> menus = bar->actions();
  // With no menus the key does nothing; otherwise the bar takes the focus with its first menu
  // highlighted.
  if (menus.isEmpty()) return;
  bar->setFocus(Qt::ShortcutFocusReason);
  bar->setActiveAction(menus.first());
}

void MainWindow::refreshEvents() {
  // Every row is taken out and deleted before rebuilding, widgets included, and any nested layout
  // is emptied of its widgets too.
  while (QLayoutItem* item = detailsLayout_->takeAt(0)) {
    if (QLayout* line = item->layout()) {
      while (QLayoutItem* part = line->takeAt(0)) {
        delete part->widget();
        delete part;
      }
    }
    delete item->widget();
    delete item;
  }
  // Each step done has its check; the last step is marked as the run ended there: failed,
  // stopped, or still under way (no mark).
  const QStringList& events = model_.events();
  const Status status = model_.status();
  // Worked case: three events while running give checks on the first two and the empty placeholder
  // on the third; had the run failed, the third would get an orange cross instead.
  for (qsizetype k = 0; k < events.size(); ++k) {
    const QString& event = events[k];
    const bool last = k + 1 == events.size();
    auto* line = new QWidget(details_->content());
    line->setObjectName(QStringLiteral("detailsEntry"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    Symbol symbol = Symbol::checkmarkCircle;
    Tone tone = Tone::secondary;
    const char* mark = "done";
    if (last && status == Status::failed) {
      symbol = Symbol::xmarkCircle;
      tone = Tone::orange;
      mark = "failed";
    } else if (last && status == Status::cancelled) {
      symbol = Symbol::pauseCircle;
      mark = "stopped";
    } else if (last && status == Status::running) {
      mark = "current";
    }
    // A step under way has no mark yet; its place is kept so the texts stay aligned.
    QWidget* icon = nullptr;
    if (std::string_view(mark) == "current") {
      icon = new QWidget(line);
    } else {
      auto* symbolLabel = new SymbolLabel(symbol, Appearance::tone(tone, palette()), 14, line);
      Appearance::setTone(symbolLabel, tone);
      icon = symbolLabel;
    }
    icon->setObjectName(QStringLiteral("detailsMark"));
    // The mark's name is also stored as the icon's "mark" property.
    icon->setProperty("mark", QString::fromLatin1(mark));
    icon->setFixedSize(14, 14);
    row->addWidget(icon);
    auto* text = label(event, line, Appearance::caption(font()), Tone::secondary);
    text->setObjectName(QStringLiteral("detailsText"));
    row->addWidget(text, 1);
    detailsLayout_->addWidget(line);
  }
  // The section hides when there are no events; mnemonics are then assigned again as its toggle
  // appears or goes.
  details_->setVisible(!model_.events().isEmpty());
  Mnemonics::assign(this);
}

void MainWindow::refreshCompletion() {
  const std::optional<RepairCompletion>& completion = model_.completion();
  // A sheet belongs to one completion, tagged by its identity URL: a different or absent
  // completion closes the old sheet, and a new one opens only when none is showing.
  if (sheet_ && (!completion || sheet_->property("identity").toUrl() != completion->identity())) {
    CompletionSheet* old = sheet_;
    // sheet_ is cleared before close(), so the finished handler below sees a different sheet and
    // leaves the model's completion alone.
    sheet_ = nullptr;
    old->close();
    old->deleteLater();
  }
  if (!completion || sheet_) return;
  sheet_ = new CompletionSheet(model_, completion->result, Donation::url(info_), this);
  sheet_->setProperty("identity", completion->identity());
  // The handler captures the sheet it was made for; when that sheet finishes while still current,
  // it is released and the model's completion is set to none.
  connect(sheet_, &QDialog::finished, this, [this, sheet = sheet_] {
    if (sheet_ != sheet) return;
    sheet_ = nullptr;
    sheet->deleteLater();
    model_.setCompletion(std::nullopt);
  });
  sheet_->open();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // An optional guard decides: if it is set and returns false, the close is refused; without a
  // guard the window always closes.
  if (closeGuard_ && !closeGuard_()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace clipsalve
