#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

// The one set of colours of both desktop programs. Pages, dialogs and
// tables stand on light panels with dark text; the window body, the
// toolbar, the login picture and the controller's title strip are dark and
// carry light text. Every text colour here has a contrast of at least 4.5:1
// (WCAG AA) with every background it is used on.
class DesktopPalette
{
public:
    DesktopPalette() = delete;

    // Light surfaces and their text.
    static inline const QColor kPanel{0xF4, 0xF5, 0xF4};
    static inline const QColor kButton{0xE4, 0xE7, 0xE5};
    static inline const QColor kInk{0x1E, 0x24, 0x21};
    // Disabled text and place holders: still readable on every light surface.
    static inline const QColor kMutedInk{0x55, 0x5A, 0x57};
    static inline const QColor kSelection{0x1F, 0x5F, 0x94};
    static inline const QColor kTableHeader{0x5C, 0x63, 0x60};
    // Status lines on a light surface.
    static inline const QColor kInfo{0x15, 0x5A, 0x8A};
    static inline const QColor kError{0xA6, 0x1B, 0x1B};

    // Dark surfaces and their text.
    static inline const QColor kBrandBar{0x17, 0x70, 0x6A};
    static inline const QColor kLightInk{0xF4, 0xF5, 0xF4};
    static inline const QColor kInfoOnDark{0xA8, 0xD4, 0xFF};
    static inline const QColor kErrorOnDark{0xFF, 0xB3, 0xAB};

    // The palette of the whole application (both programs set it at start).
    static QPalette applicationPalette();

    // A page shown over another: paints the panel colour over all of it.
    static void makePanel(QWidget *widget);
    // A page's title: larger, bold, in the panel's text colour.
    static void makeTitle(QLabel *title);

    // Style sheets of a status line on a light panel and on a dark surface.
    static QString statusStyle(bool error);
    static QString statusStyleOnDark(bool error);
    // Light text for labels on a dark surface.
    static QString lightTextStyle();
};
