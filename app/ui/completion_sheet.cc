/*
 * Builds the modal sheet shown after a repair. It holds a check mark, a title, the output file's
 * name in a tinted card with a reveal button, an optional donation part, and a default Continuer
 * button. The constructor lays everything out once. A donation click asks the model's desktop
 * actions to open the link, and on failure shows and announces an error line. fitHeight runs at
 * the end of construction and after each donation attempt, because the width is fixed and only the
 * height follows the wrapped texts.
 */
#include "ui/completion_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/announcement.h"
#include "ui/appearance.h"
#include "ui/card.h"
#include "ui/file_name_view.h"
#include "ui/focus_ring.h"
#include "ui/mnemonics.h"
#include "ui/repair_model.h"
#include "ui/symbols.h"
#include "ui/ui_text.h"

namespace clipsalve {

namespace {

// Centred, wrapping text for the sheet's headings and notes; top alignment keeps the text at the
// top of its cell when the row grows taller.
QLabel* centredText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  return label;
}

}  // namespace

CompletionSheet::CompletionSheet(RepairModel& model, const RepairResult& result,
                                 std::optional<QUrl> donationLink, QWidget* parent)
    : QDialog(parent), model_(model), result_(result), donationLink_(std::move(donationLink)) {
  setObjectName(QStringLiteral("repairCompletion"));
  setAccessibleName(uiText("Votre fichier a été réparé"));
  setWindowTitle(QStringLiteral("Clipsalve"));
  // Window-modal, so the sheet blocks input only to its parent window.
  setWindowModality(Qt::WindowModal);
  setFixedWidth(500);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(30, 30, 30, 30);
  column->setSpacing(20);

  auto* mark = new SymbolLabel(Symbol::checkmarkCircleFill, Appearance::accent(), 48, this);
  column->addWidget(mark, 0, Qt::AlignHCenter);

  auto* heading = new QVBoxLayout();
  heading->setSpacing(8);
  auto* title = centredText(uiText("Votre fichier a été réparé"), this);
  title->setFont(Appearance::title(font()));
  auto* subtitle =
      centredText(uiText("Le MP4 a été généré et sa lecture complète vérifiée."), this);
  Appearance::setTone(subtitle, Appearance::Tone::secondary);
  heading->addWidget(title);
  heading->addWidget(subtitle);
  column->addLayout(heading);

  // The card that holds the new file's name: the accent at 0.07.
  auto* card = new Card([](const QPalette&) { return Appearance::accent(0.07); }, this);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(18, 18, 18, 18);
  cardColumn->setSpacing(12);
  // The name shown is the last component of the output path.
  const QString name = QString::fromStdString(result.outputURL.filename().string());
  fileName_ = new FileNameView(3, Qt::AlignHCenter, card);
  fileName_->setObjectName(QStringLiteral("completionFileName"));
  fileName_->setFont(Appearance::headline(font()));
  fileName_->setName(name);
  fileName_->setAccessibleName(name);
  cardColumn->addWidget(fileName_);
  auto* reveal = new QPushButton(uiText("Afficher le fichier"), card);
  Mnemonics::rememberKey(reveal, "Afficher le fichier");
  Appearance::setButtonSymbol(reveal, Symbol::folder);
  reveal->setObjectName(QStringLiteral("completionReveal"));
  cardColumn->addWidget(reveal, 0, Qt::AlignHCenter);
  column->addWidget(card);
  // The accessible description joins the subtitle and the file name with a single space.
  setAccessibleDescription(subtitle->text() + QLatin1Char(' ') + name);

  // The donation part exists only when the maker named a donation page: without one there is
  // nothing to offer, and no button that could only fail.
  QPushButton* donate = nullptr;
  if (donationLink_) {
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    Appearance::setTone(divider, Appearance::Tone::divider);
    column->addWidget(divider);

    auto* donation = new QVBoxLayout();
    donation->setSpacing(9);
    auto* ask = centredText(uiText("Cette réparation vous a aidé ?"), this);
    ask->setFont(Appearance::headline(font()));
    auto* free = centredText(uiText("Clipsalve est gratuit. Vous pouvez soutenir son "
                                    "développement avec un don facultatif."),
                             this);
    Appearance::setTone(free, Appearance::Tone::secondary);
    auto* network = centredText(
        uiText("Le don ouvre PayPal dans votre navigateur et nécessite une connexion internet."),
        this);
    network->setFont(Appearance::caption(font()));
    Appearance::setTone(network, Appearance::Tone::secondary);
    donation->addWidget(ask);
    donation->addWidget(free);
    donation->addWidget(network);
    column->addLayout(donation);
    donate = new QPushButton(uiText("Faire un don"), this);
    Mnemonics::rememberKey(donate, "Faire un don");
    Appearance::setButtonSymbol(donate, Symbol::heart);
    donate->setObjectName(QStringLiteral("donateAfterRepair"));
    // Not auto-default either, so giving it focus does not take Return away from Continuer.
    donate->setAutoDefault(false);
    Appearance::makeLarge(donate);
  }

  auto* buttons = new QHBoxLayout();
  auto* proceed = new QPushButton(uiText("Continuer"), this);
  Mnemonics::rememberKey(proceed, "Continuer");
  proceed->setObjectName(QStringLiteral("dismissCompletion"));
  proceed->setProperty("prominent", true);
  // Return always means "Continuer", whichever button has the focus.
  reveal->setAutoDefault(false);
  proceed->setDefault(true);
  for (QPushButton* button : {reveal, proceed}) Appearance::makeLarge(button);
  // When present, the donate button sits at the left and Continuer at the right, pushed apart by
  // the stretch.
  if (donate) buttons->addWidget(donate);
  buttons->addStretch();
  buttons->addWidget(proceed);
  column->addLayout(buttons);

  if (donate) {
    // The error line exists only alongside a donate button, and it starts hidden; donate() shows
    // it.
    errorLine_ = centredText(uiText("Impossible d’ouvrir le navigateur. Vous pouvez continuer et "
                                    "accéder à votre vidéo."),
                             this);
    errorLine_->setObjectName(QStringLiteral("donationOpenError"));
    errorLine_->setFont(Appearance::caption(font()));
    Appearance::setTone(errorLine_, Appearance::Tone::secondary);
    errorLine_->setVisible(false);
    column->addWidget(errorLine_);
    connect(donate, &QPushButton::clicked, this, &CompletionSheet::donate);
  }
  Appearance::followPalette(this);

  connect(reveal, &QPushButton::clicked, this,
          [this] { model_.reveal(fileUrl(result_.outputURL)); });
  connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
  Mnemonics::assign(this);
  new FocusRing(this);
  proceed->setFocus();
  // The first fit sets the height once every part, including any donation part, has been laid out.
  fitHeight();
}

void CompletionSheet::donate() {
  DesktopActions* actions = model_.desktopActions();
  // Returns at once without a link; the donate button is created only when a link exists.
  if (!donationLink_) return;
  // Missing desktop actions count as a failure to open.
  const bool opened = actions && actions->open(*donationLink_);
  // A failed attempt shows the line and a later success hides it again; donationError() reports
  // the last attempt.
  donationError_ = !opened;
  errorLine_->setVisible(donationError_);
  // The line appears below the buttons, where a screen reader would not look for it.
  if (donationError_) announce(errorLine_, errorLine_->text(), Announcement::alert);
  // Refits because the error line may have just appeared or disappeared.
  fitHeight();
}

void CompletionSheet::fitHeight() {
  // The width is fixed; the height follows the wrapped texts and the error line.
  layout()->activate();
  // Uses height-for-width when the layout supports it, so wrapped labels report their height at
  // the fixed width; otherwise uses the size hint's height.
  setFixedHeight(layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                               : layout()->totalSizeHint().height());
}

}  // namespace clipsalve
