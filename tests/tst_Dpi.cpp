/*
 * Compares the real window, shown at a device pixel ratio of 1.25, with the design's 96-dpi
 * numbers multiplied by that ratio. initTestCase checks the ratio and builds the one form that
 * both tests grab, so it has to run before them, as Qt Test does. The grabs are in device pixels,
 * and the tests find the button's edges and the caption in them by colour.
 */
#include "Forms.h"
#include "Unit1.h"

#include <QPainter>
#include <QtTest>

#include <memory>

// Run with QT_SCALE_FACTOR=1.25: a screen of 120 dpi against the design's 96.
class tst_Dpi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowAndControlsScaleInProportion();
    void fontScalesInProportion();

private:
    std::unique_ptr<TForm1> form;
};

namespace {

constexpr qreal kScale = 120.0 / 96.0;

bool Differs(QRgb a, QRgb b, int threshold)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) > threshold;
}

// The bounding box of the pixels darker than the text threshold.
QRect Ink(const QImage& image)
{
    // A null rectangle joined with another gives that other, so the first dark pixel becomes the
    // box; with none the box stays empty.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

void tst_Dpi::initTestCase()
{
    QVERIFY2(qFuzzyCompare(qApp->devicePixelRatio(), kScale), "run this test with QT_SCALE_FACTOR=1.25");
    int argc = 0;
    Application().Initialize(argc, nullptr);
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void tst_Dpi::windowAndControlsScaleInProportion()
{
    const QImage window = form->grab().toImage();
    // 487 * 1.25 = 608.75 gives 609, and 529 * 1.25 = 661.25 gives 661.
    QCOMPARE(window.size(), QSize(qRound(487 * kScale), qRound(529 * kScale)));

    // Across the middle of the connect button, the pixels that differ from the window
    // background are the button: 148..311 at 96 dpi.
    const int y = qRound((157 + 35 / 2) * kScale);
    // Column 2 lies well left of the button, whose edge is expected at 185.
    const QRgb background = window.pixel(2, y);
    int left = -1, right = -1;
    for (int x = 0; x < window.width(); ++x) {
        if (Differs(window.pixel(x, y), background, 30)) {
            if (left < 0)
                left = x;
            right = x;
        }
    }
    QVERIFY2(qAbs(left - 148 * kScale) <= 1, qPrintable(QString::number(left)));
    // right is the last differing pixel, so the edge is one past it: 312 * 1.25 = 390.
    QVERIFY2(qAbs(right + 1 - (148 + 164) * kScale) <= 1, qPrintable(QString::number(right)));
}

void tst_Dpi::fontScalesInProportion()
{
    const QRect scaled = Ink(form->btnConnectDB->grab().toImage());

    // The same caption in the same font, drawn at 96 dpi.
    QImage plain(200, 50, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, which Ink could take for text.
    plain.fill(Qt::white);
    {
        QPainter painter(&plain);
        painter.setFont(form->btnConnectDB->font());
        painter.setPen(Qt::black);
        painter.drawText(plain.rect(), Qt::AlignCenter, form->btnConnectDB->text());
    }
    const QRect unscaled = Ink(plain);
    QVERIFY(!unscaled.isEmpty());
    QVERIFY2(qAbs(scaled.width() - unscaled.width() * kScale) <= 3,
             qPrintable(QStringLiteral("%1 against %2").arg(scaled.width()).arg(unscaled.width())));
    QVERIFY2(qAbs(scaled.height() - unscaled.height() * kScale) <= 3,
             qPrintable(QStringLiteral("%1 against %2").arg(scaled.height()).arg(unscaled.height())));
}

QTEST_MAIN(tst_Dpi)
#include "tst_Dpi.moc"
