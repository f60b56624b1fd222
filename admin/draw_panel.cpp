/*
 * Implements TDrawPanel. Each setter stores one property and asks for a repaint. paintEvent first
 * draws a plain panel: the window colour, an outer bevel, a border gap, an inner bevel and the
 * caption. When the two gradient colours differ, it then paints the gradient over an area grown
 * past the widget, which covers the bevels and that first caption, and draws the caption again on
 * top. Equal colours, including the black-to-black default, leave only the plain panel.
 */
#include "admin/draw_panel.h"

#include <QLinearGradient>
#include <QPainter>

namespace qx::admin {

// The low byte is red, the next green, the next blue, and the top byte is ignored, so 0x0000FF
// gives pure red.
QColor ColorFromValue(quint32 value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

TDrawPanel::TDrawPanel(QWidget* parent) : QWidget(parent) {}

void TDrawPanel::SetGradientColorStart(const QColor& color) {
  gradient_start_ = color;
  Changed();
}

void TDrawPanel::SetGradientColorEnd(const QColor& color) {
  gradient_end_ = color;
  Changed();
}

void TDrawPanel::SetGradientDirection(TGradientDirection direction) {
  direction_ = direction;
  Changed();
}

void TDrawPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  Changed();
}

void TDrawPanel::SetAlignment(Qt::Alignment horizontal) {
  // Vertical bits are masked off here; vertical placement comes only from vertical_alignment_.
  alignment_ = horizontal & Qt::AlignHorizontal_Mask;
  Changed();
}

void TDrawPanel::SetVerticalAlignment(TVerticalAlignment alignment) {
  vertical_alignment_ = alignment;
  Changed();
}

void TDrawPanel::SetBevelOuter(TBevelCut cut) {
  bevel_outer_ = cut;
  Changed();
}

void TDrawPanel::SetBevelInner(TBevelCut cut) {
  bevel_inner_ = cut;
  Changed();
}

void TDrawPanel::SetBevelWidth(int width) {
  bevel_width_ = width;
  Changed();
}

void TDrawPanel::SetBorderWidth(int width) {
  border_width_ = width;
  Changed();
}

void TDrawPanel::SetRightToLeft(bool right_to_left) {
  right_to_left_ = right_to_left;
  Changed();
}

// update() only schedules a paint, so several setters in a row lead to one redraw.
void TDrawPanel::Changed() { update(); }

void TDrawPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintPanel(painter);
  // The early return means the gradient and the second caption are drawn only when the colours
  // differ.
  if (gradient_start_ == gradient_end_) return;
  PaintGradient(painter);
  PaintCaption(painter);
}

void TDrawPanel::PaintPanel(QPainter& painter) const {
  painter.fillRect(rect(), palette().color(QPalette::Window));
  QRect inside = rect();
  PaintBevel(painter, inside, bevel_outer_);
  // The outer bevel has already shrunk the rectangle by bevel_width_, so with a bevel of 2 and a
  // border of 3 the inner bevel starts 5 pixels in.
  inside.adjust(border_width_, border_width_, -border_width_, -border_width_);
  PaintBevel(painter, inside, bevel_inner_);
  PaintCaption(painter);
}

// Draws a bevel along the rectangle's edge and shrinks it by the bevel.
void TDrawPanel::PaintBevel(QPainter& painter, QRect& rect, TBevelCut cut) const {
  if (cut == TBevelCut::bvNone) return;
  const QColor light = palette().color(QPalette::Light);
  const QColor dark = palette().color(QPalette::Dark);
  // Raised lights the top and left edges and darkens the bottom and right; lowered swaps them.
  const QColor& top_left = cut == TBevelCut::bvRaised ? light : dark;
  const QColor& bottom_right = cut == TBevelCut::bvRaised ? dark : light;
  // Each pass draws a one-pixel frame and steps one pixel in, so a width of 3 gives three nested
  // frames and a width of 0 draws nothing.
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
void TDrawPanel::PaintGradient(QPainter& painter) const {
  const int grow = bevel_width_ + border_width_;
  // A 100-pixel-wide panel with bevel 10 and border 15 grows by 25, spreading the gradient from x
  // = -25 to 125. Its first visible pixel therefore lies 25/150 of the way along.
  const QRectF area = QRectF(rect()).adjusted(-grow, -grow, grow, grow);
  // Horizontal runs along the top edge, left to right; any other direction runs down the left
  // edge.
  const QPointF end = direction_ == TGradientDirection::gdHorizontal ? area.topRight() : area.bottomLeft();
  QLinearGradient gradient(area.topLeft(), end);
  gradient.setColorAt(0, gradient_start_);
  gradient.setColorAt(1, gradient_end_);
  painter.fillRect(area, gradient);
}

void TDrawPanel::PaintCaption(QPainter& painter) const {
  if (caption_.isEmpty()) return;
  // taVerticalCenter falls through to the centre set here.
  Qt::Alignment vertical = Qt::AlignVCenter;
  if (vertical_alignment_ == TVerticalAlignment::taAlignTop) vertical = Qt::AlignTop;
  if (vertical_alignment_ == TVerticalAlignment::taAlignBottom) vertical = Qt::AlignBottom;
  // save and restore keep the font, pen and layout direction from reaching the gradient fill that
  // follows the first caption.
  painter.save();
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  // Right-to-left changes the reading order, not the placement.
  painter.setLayoutDirection(right_to_left_ ? Qt::RightToLeft : Qt::LeftToRight);
  // AlignAbsolute keeps left meaning left under right-to-left. TextSingleLine keeps the caption on
  // one line.
  painter.drawText(rect(), static_cast<int>(alignment_ | vertical | Qt::AlignAbsolute | Qt::TextSingleLine |
                                            Qt::TextExpandTabs),
                   caption_);
  painter.restore();
}

}  // namespace qx::admin
