#pragma once

#include <QStringList>

class QWidget;

// The in-process check of what a window shows: every visible label, button,
// check box, group box title and tab is grabbed as painted,
// and the colour the widget paints its text in is measured against the
// colours painted right around that text (TextContrast).
namespace ReadableWidgets {

// One line per text of `root` and its children below the WCAG AA minimum,
// naming the widget, its text and the reading; empty when every text can
// be read. The whole window of `root` is grabbed, so that what the texts
// stand on (a page below, a picture) is part of the picture. Widgets that
// are hidden or covered by others are left out.
QStringList unreadable(QWidget *root);

// Whether every pixel the widget and its children paint is opaque: nothing
// of what lies behind it shows through.
bool isOpaque(QWidget *widget);

}
