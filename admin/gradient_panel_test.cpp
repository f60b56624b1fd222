// GradientPanel painted into an image: where each colour lands.
#include <QtTest>

#include "admin/gradient_panel.h"

// Declared so the data columns and QFETCH can carry these enum types.
Q_DECLARE_METATYPE(qx::admin::GradientDirection)
Q_DECLARE_METATYPE(qx::admin::VerticalAlignment)

namespace qx::admin {
namespace {

// grab renders the widget at its current size without showing it on screen.
QImage Paint(GradientPanel& panel) { return panel.grab().toImage(); }

// How far along the way from start to end a colour lies (0..1, red channel).
double Along(QColor c, QColor start, QColor end) {
  // Only red is compared, so the start and end must differ in red. Red 25 between 0 and 250 gives
  // 0.1.
  return double(c.red() - start.red()) / double(end.red() - start.red());
}

}  // namespace

class GradientPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void aNewPanelIsBlackToBlackAndHorizontal() {
    GradientPanel panel;
    QCOMPARE(panel.GradientColorStart(), QColor(Qt::black));
    QCOMPARE(panel.GradientColorEnd(), QColor(Qt::black));
    QCOMPARE(panel.Direction(), GradientDirection::kHorizontal);
  }

  // The expected colours confirm that the lowest byte of each value lands in red.
  void colourValuesAreBlueGreenRed() {
    QCOMPARE(ColorFromValue(8421631), QColor(255, 128, 128));
    QCOMPARE(ColorFromValue(8454143), QColor(255, 255, 128));
    QCOMPARE(ColorFromValue(8454016), QColor(128, 255, 128));
  }

  // The centre shows the palette's window colour, because equal colours stop painting before any
  // gradient.
  void equalColoursPaintAnOrdinaryPanel() {
    GradientPanel panel;
    panel.resize(60, 40);
    panel.SetGradientColorStart(Qt::red);
    panel.SetGradientColorEnd(Qt::red);
    const QImage image = Paint(panel);
    QCOMPARE(image.pixelColor(30, 20), panel.palette().color(QPalette::Window));
  }

  void gradientRunsInItsDirection_data() {
    QTest::addColumn<GradientDirection>("direction");
    QTest::newRow("horizontal") << GradientDirection::kHorizontal;
    QTest::newRow("vertical") << GradientDirection::kVertical;
  }

  void gradientRunsInItsDirection() {
    QFETCH(GradientDirection, direction);
    GradientPanel panel;
    panel.resize(200, 200);
    // With no bevel or border, the gradient area equals the panel, so the corner pixels sit at the
    // end colours.
    panel.SetBevelWidth(0);
    panel.SetGradientColorStart(QColor(0, 0, 0));
    panel.SetGradientColorEnd(QColor(200, 100, 50));
    panel.SetDirection(direction);
    const QImage image = Paint(panel);
    const bool horizontal = direction == GradientDirection::kHorizontal;
    const QColor first = image.pixelColor(0, 0);
    const QColor last = image.pixelColor(199, 199);
    // The corner across the gradient's direction shares its position along it with (0, 0), so it
    // must match that pixel exactly.
    const QColor across = horizontal ? image.pixelColor(0, 199) : image.pixelColor(199, 0);
    // A tolerance of 2 allows for rounding in the interpolation.
    QVERIFY(first.red() <= 2 && last.red() >= 197);
    QCOMPARE(across, first);  // no change across the direction
    // Halfway along from red 0 to red 200, the centre should have red near 100.
    QVERIFY(qAbs(image.pixelColor(100, 100).red() - 100) <= 2);
  }

  // The gradient's rectangle reaches past the panel by bevel + border, so
  // the panel's own first and last pixels are not quite the end colours.
  void gradientCoversTheBevelsAndBorder() {
    GradientPanel panel;
    panel.resize(100, 20);
    panel.SetBevelWidth(10);
    panel.SetBorderWidth(15);
    panel.SetGradientColorStart(QColor(0, 0, 0));
    panel.SetGradientColorEnd(QColor(250, 0, 0));
    const QImage image = Paint(panel);
    const QColor start(0, 0, 0), end(250, 0, 0);
    // Here the gradient grows by 10 + 15 = 25 and spans 150 pixels from x = -25. Pixel 0 is
    // therefore 25/150 along and pixel 99 is 124/150.
    QVERIFY(qAbs(Along(image.pixelColor(0, 10), start, end) - 25.0 / 150) < 0.02);
    QVERIFY(qAbs(Along(image.pixelColor(99, 10), start, end) - 124.0 / 150) < 0.02);
  }

  void captionIsPlacedByItsAlignments_data() {
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<VerticalAlignment>("vertical");
    QTest::addColumn<QRect>("where");
    // Each rectangle bounds where ink may fall in the 400 by 100 panel: left-top in the top-left
    // 150 by 50, right-bottom in the bottom-right 150 by 50, centre in the middle block.
    QTest::newRow("left top") << int(Qt::AlignLeft) << VerticalAlignment::kTop << QRect(0, 0, 150, 50);
    QTest::newRow("right bottom") << int(Qt::AlignRight) << VerticalAlignment::kBottom
                                  << QRect(250, 50, 150, 50);
    QTest::newRow("centre") << int(Qt::AlignHCenter) << VerticalAlignment::kCenter
                            << QRect(125, 25, 150, 50);
  }

  void captionIsPlacedByItsAlignments() {
    QFETCH(int, horizontal);
    QFETCH(VerticalAlignment, vertical);
    QFETCH(QRect, where);
    // Both reading orders must land in the same rectangle, since right-to-left is not meant to
    // move the caption.
    for (const bool right_to_left : {false, true}) {
      GradientPanel panel;
      panel.resize(400, 100);
      // Start and end differ by one, so the gradient branch runs and the panel stays near white.
      // That leaves the caption as the only dark ink.
      panel.SetGradientColorStart(QColor(255, 255, 255));
      panel.SetGradientColorEnd(QColor(254, 254, 254));
      panel.SetCaption("Thumbwell!");
      panel.SetRightToLeft(right_to_left);
      panel.SetAlignment(Qt::Alignment(horizontal));
      panel.SetVerticalAlignment(vertical);
      const QImage image = Paint(panel);
      QRect ink;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          // Pixels with red below 128 are taken as caption ink, and their bounding box grows one
          // pixel at a time.
          if (image.pixelColor(x, y).red() < 128) ink |= QRect(x, y, 1, 1);
        }
      }
      QVERIFY2(!ink.isEmpty() && where.contains(ink), qPrintable(QString("ink at %1,%2 %3x%4")
                                                                      .arg(ink.x())
                                                                      .arg(ink.y())
                                                                      .arg(ink.width())
                                                                      .arg(ink.height())));
    }
  }

  // In right-to-left reading order the closing "!" of a Latin caption goes
  // to its left end.
  void rightToLeftChangesTheReadingOrder() {
    // Left alignment gives both images the same placement, so any difference comes from the glyph
    // order.
    auto paint = [](bool right_to_left) {
      GradientPanel panel;
      panel.resize(300, 40);
      panel.SetGradientColorStart(QColor(255, 255, 255));
      panel.SetGradientColorEnd(QColor(254, 254, 254));
      panel.SetCaption("Thumbwell!");
      panel.SetAlignment(Qt::AlignLeft);
      panel.SetRightToLeft(right_to_left);
      return Paint(panel);
    };
    QVERIFY(paint(false) != paint(true));
  }
};

}  // namespace qx::admin

// QTEST_MAIN supplies the main function with the application object the widgets need. The moc
// include is needed because the test class is declared in this .cpp.
QTEST_MAIN(qx::admin::GradientPanelTest)
#include "gradient_panel_test.moc"
