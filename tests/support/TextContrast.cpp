/*
 * Measures WCAG 2 contrast between a text colour and the pixels in thin bands just above and below
 * its box. channel() and luminance() turn an sRGB colour into relative luminance, and ratio()
 * compares two luminances. measure() and measureInk() both collect the band pixels through
 * bandsAround() before choosing a background.
 */
#include "tests/support/TextContrast.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <cmath>

namespace TextContrast {

namespace {

// For a 10-pixel-wide box fully inside the picture, the bands hold 14 × 4 = 56 pixels, and int(56
// × 0.03) = 1 skips one pixel.
constexpr double kLeftOutShare = 0.03;

double channel(int value)
{
    const double c = value / 255.0;
    // Undoes the sRGB curve, so 0 maps to 0 and 255 maps to 1.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// The pixels of the rows 1 and 2 above and below the box, as wide as the
// box and 2 pixels more on each side.
QList<QColor> bandsAround(const QImage &picture, const QRect &box)
{
    QList<QColor> pixels;
    const QRect inside = picture.rect();
    for (int y : {box.top() - 2, box.top() - 1, box.bottom() + 1, box.bottom() + 2}) {
        for (int x = box.left() - 2; x <= box.right() + 2; ++x) {
            if (inside.contains(x, y))
                pixels.append(picture.pixelColor(x, y));
        }
    }
    return pixels;
}

}

double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 terms keep the divisor above zero: white on black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString Reading::describe() const
{
    return QStringLiteral("%1:1, %2 on %3").arg(ratio, 0, 'f', 2).arg(text.name(), background.name());
}

Reading measure(const QImage &picture, const QRect &textBox, const QColor &textColour)
{
    Reading reading;
    reading.text = textColour;
    QList<QColor> behind = bandsAround(picture, textBox);
    // When the picture has no band pixels, background stays invalid and ratio stays 0, so
    // readable() is false.
    if (behind.isEmpty())
        return reading;
    std::sort(behind.begin(), behind.end(), [&](const QColor &a, const QColor &b) {
        return ratio(textColour, a) < ratio(textColour, b);
    });
    // After sorting by rising contrast, this index is the least contrasting pixel left once the
    // skipped share is dropped.
    reading.background = behind.at(int(behind.size() * kLeftOutShare));
    reading.ratio = ratio(textColour, reading.background);
    return reading;
}

Reading measureInk(const QImage &picture, const QRect &textBox)
{
    Reading reading;
    QHash<QRgb, int> counts;
    for (const QColor &pixel : bandsAround(picture, textBox))
        ++counts[pixel.rgb()];
    if (counts.isEmpty())
        return reading;
    const auto common = std::max_element(counts.cbegin(), counts.cend());
    reading.background = QColor::fromRgb(common.key());
    const QRect box = textBox & picture.rect();
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const double r = ratio(pixel, reading.background);
            // Ratios are at least 1, so the first pixel always replaces the starting 0; a box
            // lying wholly outside the picture leaves text invalid.
            if (r > reading.ratio) {
                reading.ratio = r;
                reading.text = pixel;
            }
        }
    }
    return reading;
}

}
