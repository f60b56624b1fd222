// GradientPanel: a panel (bevels, border, caption) whose face is a two-colour
// gradient, the look of the settings window.
#pragma once

#include <QColor>
#include <QWidget>

namespace qx::admin {

enum class BevelCut { kNone, kLowered, kRaised };
enum class GradientDirection { kHorizontal = 0, kVertical = 1 };
enum class VerticalAlignment { kTop, kBottom, kCenter };

// A colour given as a 32-bit colour value $00BBGGRR.
QColor ColorFromValue(quint32 value);

class GradientPanel : public QWidget {
  Q_OBJECT

 public:
  explicit GradientPanel(QWidget* parent = nullptr);

  QColor GradientColorStart() const { return gradient_start_; }
  QColor GradientColorEnd() const { return gradient_end_; }
  GradientDirection Direction() const { return direction_; }
  void SetGradientColorStart(const QColor& color);
  void SetGradientColorEnd(const QColor& color);
  void SetDirection(GradientDirection direction);

  // The standard panel's properties.
  void SetCaption(const QString& caption);
  void SetAlignment(Qt::Alignment horizontal);  // left, right or centre
  void SetVerticalAlignment(VerticalAlignment alignment);
  void SetBevelOuter(BevelCut cut);
  void SetBevelInner(BevelCut cut);
  void SetBevelWidth(int width);
  void SetBorderWidth(int width);
  void SetRightToLeft(bool right_to_left);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintPanel(QPainter& painter) const;
  void PaintBevel(QPainter& painter, QRect& rect, BevelCut cut) const;
  void PaintGradient(QPainter& painter) const;
  void PaintCaption(QPainter& painter) const;
  void Changed();

  QColor gradient_start_{Qt::black};
  QColor gradient_end_{Qt::black};
  GradientDirection direction_ = GradientDirection::kHorizontal;
  QString caption_;
  Qt::Alignment alignment_ = Qt::AlignHCenter;
  VerticalAlignment vertical_alignment_ = VerticalAlignment::kCenter;
  BevelCut bevel_outer_ = BevelCut::kRaised;
  BevelCut bevel_inner_ = BevelCut::kNone;
  int bevel_width_ = 1;
  int border_width_ = 0;
  bool right_to_left_ = false;
};

}  // namespace qx::admin
