// The main window's own ways of making its parts look alike: the style sheet of its prominent
// buttons, the hairline between its parts, its labels and large buttons, and the failure card's
// fill. The colours and fonts themselves come from Appearance.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include "ui/appearance.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace clipsalve::WindowStyle {

// The look of the push buttons marked "prominent": white text on the darkened accent.
QString buttonStyleSheet();
// The fill of the prominent buttons: the accent, dark enough for white text at 4.5:1.
QColor prominentFill();

// The hairline between the header, the column and the footer.
QFrame* divider(QWidget* parent);
QLabel* label(const QString& text, QWidget* parent, const QFont& font, Appearance::Tone tone,
              bool wrap = true);
QPushButton* largeButton(const QString& text, const char* identifier, QWidget* parent);
// The slim accent bar of a progress card, without its text.
QProgressBar* progressBar(const char* identifier, QWidget* parent);
// The failure card: orange at 0.08 behind rounded corners.
QColor failureFill(const QPalette& palette);

}  // namespace clipsalve::WindowStyle
