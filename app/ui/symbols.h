// The window's pictograms, drawn as vector paths in a given colour so they are crisp at any
// scale and need no icon theme: a film strip, a check mark, a warning triangle and the like.
#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

class QPainter;

namespace clipsalve {

enum class Symbol {
  videoBadgeCheckmark,
  lockShield,
  filmStack,
  film,
  docOnDoc,
  xmarkCircleFill,
  checkmarkCircle,
  checkmarkCircleFill,
  exclamationTriangle,
  pauseCircle,
  infoCircle,
  xmarkCircle,
  shieldCheckered,
  sparklesTv,
  wifiSlash,
  wandAndStars,
  playFill,
  folder,
  heart,
};

QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon symbolIcon(Symbol symbol, const QColor& color, int size = 16);
// The application's icon: the white camera on the accent gradient, as the header's badge.
void paintApplicationBadge(QPainter& painter, const QRectF& box, const QColor& accent);
QIcon applicationIcon(const QColor& accent);

// A label that shows one pictogram, hidden from assistive technology.
class SymbolLabel : public QLabel {
 public:
  SymbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent = nullptr);
  void setSymbol(Symbol symbol);
  void setColor(const QColor& color);

 private:
  void redraw();
  Symbol symbol_;
  QColor color_;
  int size_;
};

}  // namespace clipsalve
