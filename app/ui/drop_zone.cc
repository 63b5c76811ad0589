/*
 * Implements a clickable drop area that either invites the user to drop a video or shows the
 * chosen file with its size. setInput switches the labels between these two looks. paintEvent
 * draws a dashed rounded outline whose fill and border strengthen while a drag hovers, and the
 * drag events turn that highlight on and off. A drop passes all its URLs to the drop handler,
 * which decides whether the drop is accepted.
 */
#include "ui/drop_zone.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "support/l10n.h"
#include "ui/appearance.h"
#include "ui/eliding_label.h"
#include "ui/symbols.h"
#include "ui/ui_text.h"

namespace clipsalve {

// Formats the size in the program's locale, with SI units (powers of 1000) and one decimal; a
// missing file counts as 0 bytes.
QString fileSizeText(const QUrl& file) {
  const QFileInfo info(file.toLocalFile());
  const qint64 bytes = info.exists() ? info.size() : 0;
  return QLocale(QString::fromStdString(L10n::locale()))
      .formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

DropZone::DropZone(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("chooseVideo"));
  setAcceptDrops(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // 190 high, taller only when a long translation needs the room; the column's layout asks the
  // wrapped texts inside for their height and holds it to this minimum only when it is set.
  setMinimumHeight(190);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->setSpacing(13);
  layout->addStretch();
  icon_ = new SymbolLabel(Symbol::filmStack, Appearance::accent(), 35, this);
  layout->addWidget(icon_, 0, Qt::AlignHCenter);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  title_ = new QLabel(this);
  title_->setFont(Appearance::scaled(font(), 1.25, QFont::DemiBold));
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  name_ = new ElidingLabel(this);
  name_->setObjectName(QStringLiteral("inputName"));
  name_->setFont(title_->font());
  name_->setAlignment(Qt::AlignCenter);
  subtitle_ = new QLabel(this);
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setWordWrap(true);
  formats_ = new QLabel(this);
  formats_->setAlignment(Qt::AlignCenter);
  formats_->setFont(Appearance::scaled(font(), 0.8, QFont::Medium));
  // The texts sit inside a button, whose own text colour is not theirs: each one names its tone.
  for (QLabel* label : {title_, static_cast<QLabel*>(name_), subtitle_, formats_}) {
    // Mouse events pass through the labels to the button, so clicking on any text still activates
    // it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    Appearance::setTone(
        label, label == subtitle_ ? Appearance::Tone::secondary : Appearance::Tone::primary);
    texts->addWidget(label);
  }
  layout->addLayout(texts);
  layout->addStretch();
  // Starts with no input, showing the invitation look.
  setInput(std::nullopt);
}

// Prefers 600 by 190; the minimum keeps the height of 190 and lets the width shrink to 200.
QSize DropZone::sizeHint() const {
  return QSize(600, 190);
}
QSize DropZone::minimumSizeHint() const {
  return QSize(200, 190);
}

void DropZone::setInput(const std::optional<QUrl>& input) {
  // With an input, the film symbol replaces the stack, and the eliding name label replaces the
  // wrapping title, so a long name is shortened rather than wrapped.
  icon_->setSymbol(input ? Symbol::film : Symbol::filmStack);
  if (input) {
    const QString name = QFileInfo(input->toLocalFile()).fileName();
    name_->setFullText(name);
    name_->setVisible(true);
    title_->setVisible(false);
    // A file named at start that is not there is said so at once, not shown as empty.
    const bool missing = !QFileInfo::exists(input->toLocalFile());
    subtitle_->setText(missing ? uiText("Ce fichier est introuvable.") : fileSizeText(*input));
    QFont digits = Appearance::caption(font());
    subtitle_->setFont(digits);
    Appearance::setTone(subtitle_, missing ? Appearance::Tone::orange : Appearance::Tone::secondary);
    formats_->setText(uiText("Cliquer pour choisir une autre vidéo"));
    formats_->setFont(Appearance::caption(font()));
    Appearance::setTone(formats_, Appearance::Tone::secondary);
    // The accessible name becomes the chosen file's name.
    setAccessibleName(name);
  } else {
    title_->setText(uiText("Glissez votre vidéo ici"));
    title_->setVisible(true);
    name_->setVisible(false);
    subtitle_->setText(uiText("ou cliquez pour en choisir une ou plusieurs · un dossier entier se dépose aussi"));
    // Fonts and tones are set again in both branches, because each look changes them.
    subtitle_->setFont(font());
    Appearance::setTone(subtitle_, Appearance::Tone::secondary);
    formats_->setText(QStringLiteral("MP4 · MOV · M4V · H.264 · H.265"));
    formats_->setFont(Appearance::scaled(font(), 0.8, QFont::Medium));
    Appearance::setTone(formats_, Appearance::Tone::tertiary);
    setAccessibleName(uiText("Choisir une vidéo à réparer"));
  }
}

void DropZone::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Insetting by half of the 1.5 border width keeps the whole stroke inside the widget.
  const QRectF shape = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  QPainterPath path;
  path.addRoundedRect(shape, 18, 18);
  // Both the fill and the border use a stronger accent while a drag hovers: 0.13 instead of 0.045
  // for the fill, and 0.9 instead of 0.3 for the border.
  painter.fillPath(path, Appearance::accent(targeted_ ? 0.13 : 0.045));
  QPen border(Appearance::accent(targeted_ ? 0.9 : 0.3), 1.5);
  // Qt measures dashes in pen widths: 7 and 5 points at a width of 1.5.
  border.setDashPattern({7 / 1.5, 5 / 1.5});
  painter.setPen(border);
  painter.drawPath(path);
  // With focus, a solid ring is drawn 3 pixels inside the dashed border, with its radius reduced
  // from 18 to 15 to follow the outline.
  if (hasFocus()) {
    painter.setPen(QPen(Appearance::accent(0.6), 2));
    painter.drawRoundedRect(shape.adjusted(3, 3, -3, -3), 15, 15);
  }
  // When disabled, a faint grey layer is painted over the whole shape.
  if (!isEnabled()) painter.fillPath(path, QColor(128, 128, 128, 20));
}

void DropZone::setTargeted(bool targeted) {
  // Repaints only when the highlight actually changes.
  if (targeted_ == targeted) return;
  targeted_ = targeted;
  update();
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  // Drags without URLs are not accepted and leave the zone without its highlight.
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  setTargeted(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) {
  setTargeted(false);
}

void DropZone::dropEvent(QDropEvent* event) {
  setTargeted(false);
  const QList<QUrl> urls = event->mimeData()->urls();
  // Without a handler, or when the handler refuses the URLs, the drop is ignored and so is not
  // reported as taken.
  if (dropHandler_ && dropHandler_(urls)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DropZone::changeEvent(QEvent* event) {
  // Repaints when enabled or disabled so the grey layer appears or goes; the base class still
  // handles the event.
  if (event->type() == QEvent::EnabledChange) update();
  QAbstractButton::changeEvent(event);
}

}  // namespace clipsalve
