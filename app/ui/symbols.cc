/*
 * Draws the window's pictograms as Qt painter paths in a 24 by 24 unit box, then scales that box
 * to the size asked for. symbolPixmap and symbolIcon render one symbol onto a transparent pixmap.
 * paintApplicationBadge puts the camera symbol in white on a rounded gradient tile, and
 * applicationIcon renders that tile at several sizes. SymbolLabel keeps a symbol, colour and size
 * and rebuilds its pixmap when the symbol or colour changes. The helpers draw with whatever pen
 * and brush the painter already holds, so paint sets a round-capped pen first and each case sets
 * any brush it needs.
 */
#include "ui/symbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace clipsalve {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Draws with the current brush as well as the pen, so a case that has set a brush gets a filled
// disc, as the dots of the warning and info symbols do.
void strokeCircle(QPainter& p, QPointF center, double radius) {
  p.drawEllipse(center, radius, radius);
}

// A three-point tick placed relative to origin and scaled about it: at scale 0.7 its x runs from
// −2.94 to +3.22 around origin, about 6.2 units wide.
void check(QPainter& p, QPointF origin, double scale) {
  QPainterPath path;
  path.moveTo(origin + QPointF(-4.2, 0.2) * scale);
  path.lineTo(origin + QPointF(-1.2, 3.2) * scale);
  path.lineTo(origin + QPointF(4.6, -3.6) * scale);
  p.drawPath(path);
}

// Eight-point star: each step turns 45 degrees clockwise from straight up, even points lie on
// radius and odd points at 0.32 of it, so radius 4.5 gives tips 4.5 out and notches 1.44 out. It
// is filled in the pen's colour, so it follows whichever pen is current.
void star(QPainter& p, QPointF center, double radius) {
  QPainterPath path;
  for (int i = 0; i < 8; ++i) {
    const double angle = i * kPi / 4;
    const double r = (i % 2 == 0) ? radius : radius * 0.32;
    const QPointF point = center + QPointF(std::sin(angle) * r, -std::cos(angle) * r);
    if (i == 0)
      path.moveTo(point);
    else
      path.lineTo(point);
  }
  path.closeSubpath();
  p.fillPath(path, p.pen().color());
}

// Outline plus four sprocket holes down each side, the hole unit being a seventh of the frame's
// height. For the film-stack frame of height 14 the unit is 2, the holes start at y 9.6, 12.6,
// 15.6 and 18.6, and each is 1.8 wide and 1.6 tall.
void filmFrame(QPainter& p, QRectF frame, const QColor& color) {
  p.drawRoundedRect(frame, 2, 2);
  const double hole = frame.height() / 7;
  for (int i = 0; i < 4; ++i) {
    const double y = frame.top() + hole * (0.8 + i * 1.5);
    p.fillRect(QRectF(frame.left() + 1.3, y, hole * 0.9, hole * 0.8), color);
    p.fillRect(QRectF(frame.right() - 1.3 - hole * 0.9, y, hole * 0.9, hole * 0.8), color);
  }
}

// Symmetric about the centre line: the path starts and ends at the top centre, curves out to the
// shoulders at 18% of the height, runs straight down each side to half height, then curves in to
// the bottom point.
QPainterPath shieldPath(QRectF box) {
  QPainterPath path;
  const double cx = box.center().x();
  path.moveTo(cx, box.top());
  path.cubicTo(box.left() + box.width() * 0.3, box.top() + box.height() * 0.12, box.left(),
               box.top() + box.height() * 0.15, box.left(), box.top() + box.height() * 0.18);
  path.lineTo(box.left(), box.top() + box.height() * 0.5);
  path.cubicTo(box.left(), box.top() + box.height() * 0.78, cx - box.width() * 0.2,
               box.bottom() - box.height() * 0.08, cx, box.bottom());
  path.cubicTo(cx + box.width() * 0.2, box.bottom() - box.height() * 0.08, box.right(),
               box.top() + box.height() * 0.78, box.right(), box.top() + box.height() * 0.5);
  path.lineTo(box.right(), box.top() + box.height() * 0.18);
  path.cubicTo(box.right(), box.top() + box.height() * 0.15, box.right() - box.width() * 0.3,
               box.top() + box.height() * 0.12, cx, box.top());
  return path;
}

// Draws a symbol in a 24 × 24 box.
void paint(QPainter& p, Symbol symbol, const QColor& color) {
  // The pen is kept in a variable so the wand case can return to it after its thicker stroke.
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (symbol) {
    case Symbol::videoBadgeCheckmark: {
      p.drawRoundedRect(QRectF(2, 6, 14, 12), 3, 3);
      QPainterPath lens;
      lens.moveTo(16, 10.5);
      lens.lineTo(22, 7);
      lens.lineTo(22, 17);
      lens.lineTo(16, 13.5);
      p.drawPath(lens);
      check(p, QPointF(9, 12), 0.7);
      break;
    }
    case Symbol::lockShield: {
      p.drawPath(shieldPath(QRectF(4, 2, 16, 20)));
      p.setBrush(color);
      p.drawRoundedRect(QRectF(8.5, 11, 7, 5.5), 1, 1);
      p.setBrush(Qt::NoBrush);
      // The filled block is the padlock's body and this arc its shackle: Qt arc angles are in
      // sixteenths of a degree, so 0 to 180 × 16 is the upper half of the ellipse.
      p.drawArc(QRectF(9.8, 7.5, 4.4, 6), 0, 180 * 16);
      break;
    }
    case Symbol::filmStack:
      p.drawLine(QPointF(5, 3), QPointF(19, 3));
      p.drawLine(QPointF(3.5, 5.5), QPointF(20.5, 5.5));
      filmFrame(p, QRectF(2, 8, 20, 14), color);
      break;
    case Symbol::film:
      filmFrame(p, QRectF(3, 2, 18, 20), color);
      break;
    case Symbol::docOnDoc:
      p.drawRoundedRect(QRectF(8, 6, 12, 16), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(4, 17), QPointF(4, 4), QPointF(6, 2), QPointF(15, 2)}));
      break;
    case Symbol::xmarkCircleFill: {
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      strokeCircle(p, QPointF(12, 12), 10);
      // The cross is cut out of the disc, so it shows whatever is behind, light or dark.
      QPen cross(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap);
      p.setPen(cross);
      // Clear mode erases every pixel the pen covers to full transparency; returning to SourceOver
      // right after keeps any later drawing with this painter normal.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
      p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    }
    case Symbol::checkmarkCircle:
      strokeCircle(p, QPointF(12, 12), 9.5);
      check(p, QPointF(12, 12), 0.9);
      break;
    case Symbol::checkmarkCircleFill: {
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      strokeCircle(p, QPointF(12, 12), 11);
      // The tick is always white, whatever colour was asked for, so it stands out on the filled
      // disc.
      p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      check(p, QPointF(12, 12), 1.0);
      break;
    }
    case Symbol::exclamationTriangle: {
      QPainterPath path;
      path.moveTo(12, 2.5);
      path.lineTo(22, 20.5);
      path.lineTo(2, 20.5);
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(QPointF(12, 9), QPointF(12, 14));
      p.setBrush(color);
      // With the brush set, this tiny circle is filled as well as stroked, which gives the
      // warning's dot.
      strokeCircle(p, QPointF(12, 17.3), 0.6);
      break;
    }
    case Symbol::infoCircle:
      strokeCircle(p, QPointF(12, 12), 9.5);
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.setBrush(color);
      strokeCircle(p, QPointF(12, 7.6), 0.6);
      break;
    case Symbol::xmarkCircle:
      strokeCircle(p, QPointF(12, 12), 9.5);
      p.drawLine(QPointF(8.8, 8.8), QPointF(15.2, 15.2));
      p.drawLine(QPointF(15.2, 8.8), QPointF(8.8, 15.2));
      break;
    case Symbol::pauseCircle:
      strokeCircle(p, QPointF(12, 12), 9.5);
      p.drawLine(QPointF(10, 8.5), QPointF(10, 15.5));
      p.drawLine(QPointF(14, 8.5), QPointF(14, 15.5));
      break;
    case Symbol::shieldCheckered: {
      const QPainterPath shield = shieldPath(QRectF(4, 2, 16, 20));
      p.drawPath(shield);
      // save and restore confine the clip to the two filled quarters, top-left and bottom-right,
      // so only the parts inside the shield are coloured.
      p.save();
      p.setClipPath(shield);
      p.fillRect(QRectF(4, 2, 8, 10), color);
      p.fillRect(QRectF(12, 12, 8, 10), color);
      p.restore();
      break;
    }
    case Symbol::sparklesTv:
      p.drawRoundedRect(QRectF(2, 5, 20, 14), 2.5, 2.5);
      p.drawLine(QPointF(8, 21.5), QPointF(16, 21.5));
      star(p, QPointF(10, 12), 4.5);
      star(p, QPointF(16, 9.5), 2.2);
      break;
    case Symbol::wifiSlash:
      // Both arcs start at 40 degrees and span 100, so they are centred on straight up, with the
      // dot below them and the slash drawn across everything.
      p.drawArc(QRectF(2, 6, 20, 20), 40 * 16, 100 * 16);
      p.drawArc(QRectF(6, 10, 12, 12), 40 * 16, 100 * 16);
      p.setBrush(color);
      strokeCircle(p, QPointF(12, 18.5), 1.2);
      p.drawLine(QPointF(4, 3), QPointF(20, 21));
      break;
    case Symbol::wandAndStars:
      // The stick alone gets the thicker pen; going back to pen afterwards matters because star
      // fills in the pen's colour.
      p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 20), QPointF(15, 9));
      p.setPen(pen);
      star(p, QPointF(18, 6), 4);
      star(p, QPointF(8, 5), 2.2);
      star(p, QPointF(19, 15), 2.2);
      break;
    case Symbol::playFill: {
      QPainterPath path;
      path.moveTo(7, 4);
      path.lineTo(20, 12);
      path.lineTo(7, 20);
      path.closeSubpath();
      // Filled only, with no outline, so the triangle does not grow by the pen's width.
      p.fillPath(path, color);
      break;
    }
    case Symbol::folder: {
      QPainterPath path;
      path.moveTo(2.5, 6);
      path.lineTo(2.5, 19);
      path.lineTo(21.5, 19);
      path.lineTo(21.5, 8);
      path.lineTo(11.5, 8);
      path.lineTo(9.5, 5);
      path.lineTo(3.5, 5);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Symbol::heart: {
      QPainterPath path;
      path.moveTo(12, 20);
      path.cubicTo(4, 14, 2, 10.5, 2, 8);
      path.cubicTo(2, 5, 4.5, 3, 7, 3);
      path.cubicTo(9, 3, 11, 4.5, 12, 6.5);
      path.cubicTo(13, 4.5, 15, 3, 17, 3);
      path.cubicTo(19.5, 3, 22, 5, 22, 8);
      path.cubicTo(22, 10.5, 20, 14, 12, 20);
      p.drawPath(path);
      break;
    }
  }
}

}  // namespace

// The pixmap holds size × ratio device pixels but is size logical pixels, so size 16 at the
// default ratio 2 is 32 by 32 pixels, and the scale of 16/24 maps the 24-unit box onto those 16
// logical pixels.
QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio) {
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A fresh pixmap has undefined content, so it is cleared to transparent before anything is
  // drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  paint(painter, symbol, color);
  return pixmap;
}

QIcon symbolIcon(Symbol symbol, const QColor& color, int size) {
  QIcon icon;
  // Built at the default ratio of 2, so the icon stays sharp on doubled screens.
  icon.addPixmap(symbolPixmap(symbol, color, size));
  return icon;
}

// The tile's corner radius is 30% of its width, and its gradient runs from a lighter accent at the
// top to a darker one at the bottom. The glyph box is 28/60 of the width, centred: a 60-wide tile
// gets a 28-unit camera, scaled by 28/24. save and restore leave the caller's painter as it was.
void paintApplicationBadge(QPainter& painter, const QRectF& box, const QColor& accent) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(box.topLeft(), box.bottomLeft());
  gradient.setColorAt(0, accent.lighter(118));
  gradient.setColorAt(1, accent.darker(112));
  QPainterPath shape;
  const double radius = box.width() * 0.3;
  shape.addRoundedRect(box, radius, radius);
  painter.fillPath(shape, gradient);
  const double glyph = box.width() * 28 / 60;
  painter.translate(box.center() - QPointF(glyph / 2, glyph / 2));
  painter.scale(glyph / 24.0, glyph / 24.0);
  paint(painter, Symbol::videoBadgeCheckmark, Qt::white);
  painter.restore();
}

QIcon applicationIcon(const QColor& accent) {
  QIcon icon;
  // Five pixmaps at ratio 1, one per size. Each tile is inset 3% on every side, so the 64 tile
  // starts at 1.92 and is 60.16 wide.
  for (const int size : {16, 32, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintApplicationBadge(painter, QRectF(size * 0.03, size * 0.03, size * 0.94, size * 0.94),
                          accent);
    // Painting must end before the pixmap is handed to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

SymbolLabel::SymbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent)
    : QLabel(parent), symbol_(symbol), color_(color), size_(size) {
  // The label is exactly one symbol in size, has an empty accessible name and never takes focus.
  setFixedSize(size, size);
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
  redraw();
}

void SymbolLabel::setSymbol(Symbol symbol) {
  // Setting the same symbol again skips the repaint; setColor always repaints.
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  redraw();
}

void SymbolLabel::setColor(const QColor& color) {
  color_ = color;
  redraw();
}

void SymbolLabel::redraw() {
  setPixmap(symbolPixmap(symbol_, color_, size_));
}

}  // namespace clipsalve
