/*
 * Read-only dialog that shows a text file's full path above its whole content, decoded as UTF-8,
 * with a single Close button. It deletes itself on close, so callers create it with new and open
 * it without keeping a pointer.
 */
#include "ui/text_viewer.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/ui_text.h"

namespace clipsalve {

TextViewer::TextViewer(const QUrl& file, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("textViewer"));
  setWindowTitle(QFileInfo(file.toLocalFile()).fileName());
  setAttribute(Qt::WA_DeleteOnClose);
  resize(720, 560);
  auto* layout = new QVBoxLayout(this);
  auto* where = new QLabel(QDir::toNativeSeparators(file.toLocalFile()), this);
  where->setObjectName(QStringLiteral("textViewerPath"));
  where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  where->setWordWrap(true);
  layout->addWidget(where);
  auto* text = new QPlainTextEdit(this);
  text->setObjectName(QStringLiteral("textViewerText"));
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The file is read whole; if it cannot be opened, a sentence takes the content's place and the
  // dialog still shows.
  QFile source(file.toLocalFile());
  if (source.open(QIODevice::ReadOnly)) {
    text->setPlainText(QString::fromUtf8(source.readAll()));
  } else {
    text->setPlainText(uiText("Ce fichier ne peut pas être lu."));
  }
  layout->addWidget(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Focus starts in the text so keyboard scrolling and selection work at once.
  text->setFocus();
}

}  // namespace clipsalve
