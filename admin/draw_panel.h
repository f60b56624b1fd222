// TDrawPanel: a panel (bevels, border, caption) whose face is a two-colour
// gradient, the look of the settings window.
#pragma once

#include <QColor>
#include <QWidget>

namespace qx::admin {

// bvNone draws nothing and leaves the rectangle unshrunk; the other two choose which edges get the
// light colour.
enum class TBevelCut { bvNone, bvLowered, bvRaised };
// Any value other than gdHorizontal runs the gradient top to bottom.
enum class TGradientDirection { gdHorizontal = 0, gdVertical = 1 };
enum class TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };

// A colour given as a 32-bit colour value $00BBGGRR.
QColor ColorFromValue(quint32 value);

// Every setter triggers a repaint. Only the gradient properties have getters.
class TDrawPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TDrawPanel(QWidget* parent = nullptr);

  QColor GradientColorStart() const { return gradient_start_; }
  QColor GradientColorEnd() const { return gradient_end_; }
  TGradientDirection GradientDirection() const { return direction_; }
  void SetGradientColorStart(const QColor& color);
  void SetGradientColorEnd(const QColor& color);
  void SetGradientDirection(TGradientDirection direction);

  // The standard panel's properties.
  void SetCaption(const QString& caption);
  // Only the horizontal bits are kept.
  void SetAlignment(Qt::Alignment horizontal);  // left, right or centre
  void SetVerticalAlignment(TVerticalAlignment alignment);
  void SetBevelOuter(TBevelCut cut);
  void SetBevelInner(TBevelCut cut);
  void SetBevelWidth(int width);
  void SetBorderWidth(int width);
  void SetRightToLeft(bool right_to_left);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintPanel(QPainter& painter) const;
  void PaintBevel(QPainter& painter, QRect& rect, TBevelCut cut) const;
  void PaintGradient(QPainter& painter) const;
  void PaintCaption(QPainter& painter) const;
  void Changed();

  // Both start black, so a new panel paints no gradient until the two colours are made to differ.
  QColor gradient_start_{Qt::black};
  QColor gradient_end_{Qt::black};
  TGradientDirection direction_ = TGradientDirection::gdHorizontal;
  QString caption_;
  Qt::Alignment alignment_ = Qt::AlignHCenter;
  TVerticalAlignment vertical_alignment_ = TVerticalAlignment::taVerticalCenter;
  // By default there is a one-pixel raised outer bevel, no inner bevel and no border gap.
  TBevelCut bevel_outer_ = TBevelCut::bvRaised;
  TBevelCut bevel_inner_ = TBevelCut::bvNone;
  int bevel_width_ = 1;
  int border_width_ = 0;
  bool right_to_left_ = false;
};

}  // namespace qx::admin
