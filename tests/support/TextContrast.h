#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

// Whether a text in a picture can be read: the WCAG 2 contrast ratio between
// the text's colour and the colours painted right above and below it. The
// in-process tests know the colour a widget paints its text in; the tests
// that only have a screenshot take the picture's own ink.
namespace TextContrast {

// WCAG AA for normal text.
constexpr double kMinimum = 4.5;

// The contrast ratio of two colours (their alpha ignored): 1 to 21.
double ratio(const QColor &a, const QColor &b);

struct Reading
{
    QColor text;
    QColor background; // the least contrasting colour behind the text
    double ratio = 0;
    bool readable() const { return ratio >= kMinimum; }
    // "2.31:1, #000000 on #262626"
    QString describe() const;
};

// Text of a known colour in `textBox`, measured against the pixels in the
// bands 1 to 2 pixels above and below the box (clipped to the picture).
// Of those, the 3 % that contrast least are left out (stray marks of a
// neighbouring picture or border); the rest must all contrast enough.
Reading measure(const QImage &picture, const QRect &textBox, const QColor &textColour);

// Text of unknown colour: the background is the most common colour of the
// bands around `textBox`, the text the pixel inside the box that contrasts
// most with it.
Reading measureInk(const QImage &picture, const QRect &textBox);

}
