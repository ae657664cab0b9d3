/*
 * Checks the images compiled into the application's resources: each listed image loads, those
 * whose sizes the windows depend on have exactly that size, and none is fully transparent. It also
 * checks that LoadingFrames cuts the vertical loading strip into 33 by 33 pixmaps that match the
 * strip pixel for pixel. Frame numbers outside the range must yield a null pixmap. initTestCase
 * registers the resources before any test reads them from the ":/resources/images/" prefix.
 */
#include "desktop/AppResources.h"
#include "desktop/LoadingFrames.h"

#include <QImage>
#include <QPixmap>
#include <QtTest>

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void imageLoads_data();
    void imageLoads();
    void loadingFramesAreEightSquares();
    void loadingFramesOutsideTheRangeAreEmpty_data();
    void loadingFramesOutsideTheRangeAreEmpty();
};

void TestImages::initTestCase()
{
    loadAppResources();
}

// Sizes the windows rely on are checked exactly; icons only need to load.
void TestImages::imageLoads_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    // A default QSize is invalid, so rows given any skip the exact size check in imageLoads.
    const QSize any;
    const struct
    {
        const char *name;
        QSize size;
    } images[] = {
        {"Logo_Big.png", any},
        {"Logo_White.png", QSize(165, 35)},
        {"arrow-left.png", any},
        {"arrow-right.png", any},
        {"exclamation.png", any},
        {"icon.png", any},
        {"loading-blue.png", QSize(33, 264)},
        {"loginpage_background.png", QSize(450, 312)},
        {"loginpage_exit_clicked.png", any},
        {"loginpage_exit_default.png", any},
        {"notify_arrow_up_step1.png", any},
        {"notify_arrow_up_step2.png", any},
        {"notify_arrow_up_step3.png", any},
        {"recovery.png", any},
        {"security_shield.png", any},
        {"settings.png", any},
        {"start_disable.png", any},
        {"start_normal.png", any},
        {"stop_disable.png", any},
        {"stop_normal.png", any},
        {"upgrade.png", any},
        {"user.png", any},
    };
    for (const auto &image : images)
        QTest::newRow(image.name) << QString::fromLatin1(image.name) << image.size;
    // Guards the table: adding or dropping an image must also update this count.
    QCOMPARE(int(std::size(images)), 22);
}

void TestImages::imageLoads()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image(QStringLiteral(":/resources/images/") + name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    if (size.isValid())
        QCOMPARE(image.size(), size);
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    // Stops at the first pixel with non-zero alpha. An image whose every pixel has alpha 0 fails
    // the check below.
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) != 0;
    QVERIFY(drawn);
}

void TestImages::loadingFramesAreEightSquares()
{
    const QImage strip(QStringLiteral(":/resources/images/loading-blue.png"));
    // The strip is 33 wide and 264 tall, eight 33-pixel squares stacked top to bottom. Frame k
    // must equal the square starting at y 33 * k, so frame 2 starts at y 66.
    for (int k = 0; k < LoadingFrames::kFrameCount; ++k) {
        const QPixmap frame = LoadingFrames::instance().frame(k);
        QCOMPARE(frame.size(), QSize(33, 33));
        // Both sides are brought to the strip's format, so that a format difference alone cannot
        // fail the comparison.
        QCOMPARE(frame.toImage().convertToFormat(strip.format()), strip.copy(0, 33 * k, 33, 33));
    }
    // The frames differ, so the animation moves.
    QVERIFY(LoadingFrames::instance().frame(0).toImage()
            != LoadingFrames::instance().frame(1).toImage());
}

void TestImages::loadingFramesOutsideTheRangeAreEmpty_data()
{
    QTest::addColumn<int>("number");
    // The numbers just below and just above the valid frames 0 to 7.
    QTest::newRow("-1") << -1;
    QTest::newRow("8") << 8;
}

void TestImages::loadingFramesOutsideTheRangeAreEmpty()
{
    QFETCH(int, number);
    QVERIFY(LoadingFrames::instance().frame(number).isNull());
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"
