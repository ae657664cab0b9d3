// Draws the pictures of the desktop programs into the folder given as the
// only argument. Run by scripts/generate-images.sh; the PNGs it writes are
// committed, so the build never runs it.

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// These colours are shared by several pictures.
const QColor kTeal(0x23, 0x9B, 0x92);
const QColor kBlue(0x32, 0xA0, 0xFA);
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kDark(0x3A, 0x3F, 0x3C);

// main sets g_folder before the first save. g_failures counts pictures that could not be written
// and decides the exit code.
QString g_folder;
int g_failures = 0;

// Each picture starts as a transparent w by h image that the callback draws into. A failed write
// is reported and counted, and the remaining pictures are still drawn.
void save(const char *name, int w, int h, const std::function<void(QPainter &, int, int)> &draw)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter, w, h);
    // The painter must end before the image is saved, so that every stroke is in the image.
    painter.end();
    const QString path = QDir(g_folder).filePath(QLatin1String(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
}

void drawText(QPainter &p, const QRectF &box, const QString &text, const QColor &colour,
              int pixelSize, bool bold = true)
{
    // A pixel size, not a point size, keeps the text the same size in the image whatever the
    // screen's resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

// An arrow pointing right inside a w x h box, filled.
QPolygonF rightArrow(qreal w, qreal h)
{
    // The shaft spans 15% to 55% of the width, between 40% and 60% of the height, and the head
    // reaches 90% at mid-height. In a 32 px box the tip is at (28.8,16).
    return QPolygonF({QPointF(w * 0.15, h * 0.4), QPointF(w * 0.55, h * 0.4),
                      QPointF(w * 0.55, h * 0.2), QPointF(w * 0.9, h * 0.5),
                      QPointF(w * 0.55, h * 0.8), QPointF(w * 0.55, h * 0.6),
                      QPointF(w * 0.15, h * 0.6)});
}

// The rotation turns about the box centre, so any angle keeps the arrow inside the box. Because y
// runs down, 180 points left and -90 points up. The transform is reset so later drawing on the
// same painter is unaffected.
void drawArrow(QPainter &p, int w, int h, qreal degrees, const QColor &colour)
{
    p.translate(w / 2.0, h / 2.0);
    p.rotate(degrees);
    p.translate(-w / 2.0, -h / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(rightArrow(w, h));
    p.resetTransform();
}

void drawLogo(QPainter &p, int w, int h, const QColor &colour)
{
    // The text is 5/9 of the height in integer pixels: 19 px for the 35 px logo and 22 px for the
    // 41 px one.
    drawText(p, QRectF(0, 0, w, h), QStringLiteral("PYLO KESTRUM"), colour, h * 5 / 9);
}

void drawPlay(QPainter &p, int w, int h, const QColor &colour)
{
    // The 3 px ring is inset 2 px so that its stroke stays inside the image.
    p.setPen(QPen(colour, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, w - 4, h - 4));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // A triangle pointing right; in a 48 px box its corners are (18.24,13.44), (36,24) and
    // (18.24,34.56).
    p.drawPolygon(QPolygonF({QPointF(w * 0.38, h * 0.28), QPointF(w * 0.75, h * 0.5),
                             QPointF(w * 0.38, h * 0.72)}));
}

void drawStop(QPainter &p, int w, int h, const QColor &colour)
{
    p.setPen(QPen(colour, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, w - 4, h - 4));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The square is 36% of the box wide and centred, spanning 32% to 68%.
    p.drawRect(QRectF(w * 0.32, h * 0.32, w * 0.36, h * 0.36));
}

void drawShield(QPainter &p, int w, int h)
{
    QPainterPath shield;
    shield.moveTo(w * 0.5, h * 0.06);
    shield.lineTo(w * 0.88, h * 0.2);
    // The two curves meet at the bottom point, 95% down, and close back to the top.
    shield.cubicTo(w * 0.88, h * 0.6, w * 0.7, h * 0.82, w * 0.5, h * 0.95);
    shield.cubicTo(w * 0.3, h * 0.82, w * 0.12, h * 0.6, w * 0.12, h * 0.2);
    shield.closeSubpath();
    p.setPen(QPen(QColor(0x1E, 0x5A, 0x8C), 1.5));
    p.setBrush(QColor(0x4C, 0x9E, 0xD9));
    p.drawPath(shield);
    // The tick's pen is a tenth of the width, 3.2 px in a 32 px picture.
    p.setPen(QPen(Qt::white, w / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(w * 0.33, h * 0.5), QPointF(w * 0.46, h * 0.63),
                              QPointF(w * 0.68, h * 0.38)}));
}

void drawGear(QPainter &p, int w, int h)
{
    p.translate(w / 2.0, h / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE6, 0xE7, 0xE8));
    // Each tooth runs from 46% to 26% of the height above the centre. The disc of radius 32%
    // covers its inner end, so 14% sticks out, about 4.5 px at 32 px. After eight turns of 45° the
    // painter is back where it started.
    for (int tooth = 0; tooth < 8; ++tooth) {
        p.drawRect(QRectF(-w * 0.08, -h * 0.46, w * 0.16, h * 0.2));
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), w * 0.32, h * 0.32);
    p.setBrush(kDark);
    // The dark centre disc makes a hole in the gear.
    p.drawEllipse(QPointF(0, 0), w * 0.13, h * 0.13);
    p.resetTransform();
}

void drawUser(QPainter &p, int w, int h)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE6, 0xE7, 0xE8));
    p.drawEllipse(QPointF(w * 0.5, h * 0.32), w * 0.18, h * 0.2);
    QPainterPath body;
    body.moveTo(w * 0.15, h * 0.92);
    // The curve bulges up from the bottom corners to form the shoulders. Closing the path joins
    // them along the bottom edge.
    body.cubicTo(w * 0.15, h * 0.6, w * 0.85, h * 0.6, w * 0.85, h * 0.92);
    body.closeSubpath();
    p.drawPath(body);
}

void drawRecovery(QPainter &p, int w, int h)
{
    p.setPen(QPen(QColor(0x23, 0x9B, 0x92), w / 8.0, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(w * 0.18, h * 0.18, w * 0.64, h * 0.64);
    // Qt arc angles are in sixteenths of a degree, counted anticlockwise. The arc starts at the
    // top and runs 280°, ending just above three o'clock, so the gap is in the upper right. The
    // arrowhead sits at the top where the arc begins.
    p.drawArc(ring, 90 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x23, 0x9B, 0x92));
    p.drawPolygon(QPolygonF({QPointF(w * 0.5, h * 0.02), QPointF(w * 0.72, h * 0.18),
                             QPointF(w * 0.5, h * 0.34)}));
    // The "?" is half the height, 16 px in a 32 px picture.
    drawText(p, QRectF(0, 0, w, h), QStringLiteral("?"), QColor(0x23, 0x9B, 0x92), h / 2);
}

void drawExclamation(QPainter &p, int w, int h)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF5, 0xA6, 0x23));
    p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
    // The "!" is three quarters of the height, 24 px.
    drawText(p, QRectF(0, 0, w, h), QStringLiteral("!"), Qt::white, h * 3 / 4);
}

void drawIcon(QPainter &p, int w, int h)
{
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, kTeal.lighter(120));
    gradient.setColorAt(1, kTeal.darker(130));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(4, 4, w - 8, h - 8), w / 6.0, h / 6.0);
    // The "P" is centred in the upper 80%. The small text sits in the band from 62% to 87% of the
    // height, at h/7, which is 18 px at 128.
    drawText(p, QRectF(0, 0, w, h * 0.8), QStringLiteral("P"), Qt::white, h / 2);
    drawText(p, QRectF(0, h * 0.62, w, h * 0.25), QStringLiteral("DB"), Qt::white, h / 7);
}

void drawSpinnerFrame(QPainter &p, int frame, int size)
{
    // The frames are stacked down one strip of 33 px squares. Frame f is centred at (16.5, 33f +
    // 16.5), and eight frames fill the 264 px height.
    const QPointF centre(size / 2.0, frame * size + size / 2.0);
    for (int dot = 0; dot < 8; ++dot) {
        // The dot whose number matches the frame is the newest and fully opaque, and each older
        // dot loses 28 alpha. In frame 2, dot 2 has alpha 255, dot 1 has 227 and dot 3 (age 7) has
        // 59. Dot 0 sits at the top, and dots follow clockwise 11.5 px from the centre.
        const int age = (frame - dot + 8) % 8;
        QColor colour = kBlue;
        colour.setAlpha(255 - age * 28);
        const qreal angle = qDegreesToRadians(dot * 45.0 - 90.0);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(centre + QPointF(qCos(angle) * 11.5, qSin(angle) * 11.5), 3.2, 3.2);
    }
}

// Dark enough everywhere for the light texts of the login dialog (at least
// 4.5:1 against the palette's light text and status colours).
void drawBackground(QPainter &p, int w, int h)
{
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(0x3A, 0x42, 0x3E));
    gradient.setColorAt(1, QColor(0x1C, 0x20, 0x1E));
    p.fillRect(0, 0, w, h, gradient);
    p.setPen(QPen(QColor(255, 255, 255, 12), 1));
    // The faint diagonals start one height left of the image so that they also cover the
    // lower-left corner. They are 18 px apart.
    for (int x = -h; x < w; x += 18)
        p.drawLine(x, h, x + h, 0);
    // A soft teal glow fades out from a point near the top centre.
    QRadialGradient glow(w * 0.5, h * 0.3, w * 0.5);
    glow.setColorAt(0, QColor(0x23, 0x9B, 0x92, 45));
    glow.setColorAt(1, QColor(0x23, 0x9B, 0x92, 0));
    p.fillRect(0, 0, w, h, glow);
}

void drawExitCorner(QPainter &p, int w, int h, const QColor &plate)
{
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    // The plate is the triangle of the top-right corner, and the white X sits inside it near that
    // corner.
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w, h)}));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(w * 0.62, h * 0.14), QPointF(w * 0.86, h * 0.4));
    p.drawLine(QPointF(w * 0.86, h * 0.14), QPointF(w * 0.62, h * 0.4));
}

// Three chevrons pointing up; the step's chevron is lit.
void drawNotifyStep(QPainter &p, int w, int h, int step)
{
    for (int i = 0; i < 3; ++i) {
        // Step 0 lights the bottom chevron (i = 2) and step 2 the top one, so going through the
        // steps in order moves the light upward. The chevrons sit at 20%, 47% and 74% of the
        // height.
        QColor colour = i == 2 - step ? QColor(0xFF, 0xFF, 0xFF) : QColor(255, 255, 255, 80);
        p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal y = h * (0.2 + 0.27 * i);
        p.drawPolyline(QPolygonF({QPointF(w * 0.2, y + h * 0.15), QPointF(w * 0.5, y),
                                  QPointF(w * 0.8, y + h * 0.15)}));
    }
}

void drawUpgrade(QPainter &p, int w, int h)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
    // An angle of -90 turns the right-pointing arrow to point up.
    drawArrow(p, w, h, -90, Qt::white);
}

}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    // If the folder cannot be made, each save fails and is counted, so the exit code still shows
    // it.
    QDir().mkpath(g_folder);

    save("Logo_White.png", 165, 35, [](QPainter &p, int w, int h) { drawLogo(p, w, h, Qt::white); });
    save("Logo_Big.png", 191, 41, [](QPainter &p, int w, int h) { drawLogo(p, w, h, Qt::white); });
    save("icon.png", 128, 128, drawIcon);
    // Eight 33 px frames are drawn into one 33 by 264 strip.
    save("loading-blue.png", 33, 264, [](QPainter &p, int, int) {
        for (int frame = 0; frame < 8; ++frame)
            drawSpinnerFrame(p, frame, 33);
    });
    save("loginpage_background.png", 450, 312, drawBackground);
    save("loginpage_exit_default.png", 62, 57,
         [](QPainter &p, int w, int h) { drawExitCorner(p, w, h, QColor(0x4D, 0x4D, 0x4D)); });
    save("loginpage_exit_clicked.png", 62, 57,
         [](QPainter &p, int w, int h) { drawExitCorner(p, w, h, QColor(0xC8, 0x3C, 0x3C)); });
    save("arrow-left.png", 32, 32, [](QPainter &p, int w, int h) { drawArrow(p, w, h, 180, kDark); });
    save("arrow-right.png", 32, 32, [](QPainter &p, int w, int h) { drawArrow(p, w, h, 0, kDark); });
    save("exclamation.png", 32, 32, drawExclamation);
    save("recovery.png", 32, 32, drawRecovery);
    save("security_shield.png", 32, 32, drawShield);
    save("settings.png", 32, 32, drawGear);
    save("user.png", 32, 32, drawUser);
    save("upgrade.png", 40, 40, drawUpgrade);
    save("start_normal.png", 48, 48, [](QPainter &p, int w, int h) { drawPlay(p, w, h, kTeal); });
    save("start_disable.png", 48, 48, [](QPainter &p, int w, int h) { drawPlay(p, w, h, kGrey); });
    save("stop_normal.png", 48, 48,
         [](QPainter &p, int w, int h) { drawStop(p, w, h, QColor(0xC8, 0x3C, 0x3C)); });
    save("stop_disable.png", 48, 48, [](QPainter &p, int w, int h) { drawStop(p, w, h, kGrey); });
    for (int step = 0; step < 3; ++step) {
        // The files are numbered 1 to 3, while the steps passed to the drawing run 0 to 2.
        const QByteArray name = "notify_arrow_up_step" + QByteArray::number(step + 1) + ".png";
        save(name.constData(), 32, 48,
             [step](QPainter &p, int w, int h) { drawNotifyStep(p, w, h, step); });
    }
    // Exit code 0 means every picture was written, 1 means at least one write failed, and 2
    // (above) means wrong usage.
    return g_failures == 0 ? 0 : 1;
}
