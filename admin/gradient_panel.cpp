/*
 * Implements GradientPanel. Setters store one property each and ask for a repaint. paintEvent
 * draws the plain panel (window colour, outer bevel, border gap, inner bevel, caption). When the
 * start and end colours differ, it then fills a linear gradient over an area grown past the widget
 * by the bevel and border width, covering the bevels and first caption, and draws the caption
 * again. With equal colours, as in a new panel, only the plain panel shows.
 */
#include "admin/gradient_panel.h"

#include <QLinearGradient>
#include <QPainter>

namespace qx::admin {

// Red is taken from the lowest byte, green from the next and blue from the third. The top byte is
// dropped, so 0x00FF0000 gives pure blue.
QColor ColorFromValue(quint32 value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

GradientPanel::GradientPanel(QWidget* parent) : QWidget(parent) {}

void GradientPanel::SetGradientColorStart(const QColor& color) {
  gradient_start_ = color;
  Changed();
}

void GradientPanel::SetGradientColorEnd(const QColor& color) {
  gradient_end_ = color;
  Changed();
}

void GradientPanel::SetDirection(GradientDirection direction) {
  direction_ = direction;
  Changed();
}

void GradientPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  Changed();
}

void GradientPanel::SetAlignment(Qt::Alignment horizontal) {
  // Masking drops any vertical bits given here; vertical placement comes from SetVerticalAlignment
  // alone.
  alignment_ = horizontal & Qt::AlignHorizontal_Mask;
  Changed();
}

void GradientPanel::SetVerticalAlignment(VerticalAlignment alignment) {
  vertical_alignment_ = alignment;
  Changed();
}

void GradientPanel::SetBevelOuter(BevelCut cut) {
  bevel_outer_ = cut;
  Changed();
}

void GradientPanel::SetBevelInner(BevelCut cut) {
  bevel_inner_ = cut;
  Changed();
}

void GradientPanel::SetBevelWidth(int width) {
  bevel_width_ = width;
  Changed();
}

void GradientPanel::SetBorderWidth(int width) {
  border_width_ = width;
  Changed();
}

void GradientPanel::SetRightToLeft(bool right_to_left) {
  right_to_left_ = right_to_left;
  Changed();
}

// update() schedules rather than paints, so a run of setters redraws once.
void GradientPanel::Changed() { update(); }

void GradientPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintPanel(painter);
  // Returning here leaves the plain panel as the whole picture whenever the two colours are equal.
  if (gradient_start_ == gradient_end_) return;
  PaintGradient(painter);
  PaintCaption(painter);
}

void GradientPanel::PaintPanel(QPainter& painter) const {
  painter.fillRect(rect(), palette().color(QPalette::Window));
  QRect inside = rect();
  PaintBevel(painter, inside, bevel_outer_);
  // After the outer bevel, inside is already bevel_width_ smaller on each side. A bevel of 1 and a
  // border of 4 therefore put the inner bevel 5 pixels in.
  inside.adjust(border_width_, border_width_, -border_width_, -border_width_);
  PaintBevel(painter, inside, bevel_inner_);
  PaintCaption(painter);
}

// Draws a bevel along the rectangle's edge and shrinks it by the bevel.
void GradientPanel::PaintBevel(QPainter& painter, QRect& rect, BevelCut cut) const {
  if (cut == BevelCut::kNone) return;
  const QColor light = palette().color(QPalette::Light);
  const QColor dark = palette().color(QPalette::Dark);
  // kRaised lights the top and left edges and darkens the bottom and right; kLowered reverses
  // this.
  const QColor& top_left = cut == BevelCut::kRaised ? light : dark;
  const QColor& bottom_right = cut == BevelCut::kRaised ? dark : light;
  // One frame is drawn per pixel of width, each one pixel further in; a width of 0 draws no frame.
  for (int i = 0; i < bevel_width_; ++i) {
    painter.setPen(top_left);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottom_right);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    rect.adjust(1, 1, -1, -1);
  }
}

// The gradient covers the bevels too: its rectangle reaches past the client
// area by the bevel and border width on every side.
void GradientPanel::PaintGradient(QPainter& painter) const {
  const int grow = bevel_width_ + border_width_;
  // Bevel 10 and border 15 grow the area by 25 on each side. For a panel 100 wide the gradient
  // spans 150 pixels, from x = -25 to 125.
  const QRectF area = QRectF(rect()).adjusted(-grow, -grow, grow, grow);
  // kHorizontal ends at the top-right corner; any other value ends at the bottom-left, running top
  // to bottom.
  const QPointF end = direction_ == GradientDirection::kHorizontal ? area.topRight() : area.bottomLeft();
  QLinearGradient gradient(area.topLeft(), end);
  gradient.setColorAt(0, gradient_start_);
  gradient.setColorAt(1, gradient_end_);
  painter.fillRect(area, gradient);
}

void GradientPanel::PaintCaption(QPainter& painter) const {
  if (caption_.isEmpty()) return;
  // kCenter takes the AlignVCenter set here.
  Qt::Alignment vertical = Qt::AlignVCenter;
  if (vertical_alignment_ == VerticalAlignment::kTop) vertical = Qt::AlignTop;
  if (vertical_alignment_ == VerticalAlignment::kBottom) vertical = Qt::AlignBottom;
  // The painter is shared with the gradient fill that follows, so its font, pen and direction are
  // put back afterwards.
  painter.save();
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  // Right-to-left changes the reading order, not the placement.
  painter.setLayoutDirection(right_to_left_ ? Qt::RightToLeft : Qt::LeftToRight);
  // AlignAbsolute stops right-to-left from mirroring left and right alignment. TextSingleLine
  // keeps the caption on one line.
  painter.drawText(rect(), static_cast<int>(alignment_ | vertical | Qt::AlignAbsolute | Qt::TextSingleLine |
                                            Qt::TextExpandTabs),
                   caption_);
  painter.restore();
}

}  // namespace qx::admin
