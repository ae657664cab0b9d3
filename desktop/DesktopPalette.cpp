/*
 * Turns the shared colour constants into a palette for the whole application. It also builds small
 * style sheets for labels on light and on dark surfaces.
 */
#include "desktop/DesktopPalette.h"

#include <QLabel>
#include <QWidget>

namespace {

QString colourStyle(const QColor &colour)
{
    // QColor::name gives #rrggbb, so the result reads QLabel{color: #rrggbb;}.
    return QStringLiteral("QLabel{color: %1;}").arg(colour.name());
}

}

QPalette DesktopPalette::applicationPalette()
{
    QPalette palette(kInk, kPanel);
    // Every colour group gets the same roles; only Disabled swaps in the muted ink for text and
    // highlight.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor ink = disabled ? kMutedInk : kInk;
        palette.setColor(group, QPalette::Window, kPanel);
        palette.setColor(group, QPalette::WindowText, ink);
        // Input fields and views stay white over the panel colour.
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::AlternateBase, kPanel);
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::Button, kButton);
        palette.setColor(group, QPalette::ButtonText, ink);
        palette.setColor(group, QPalette::PlaceholderText, kMutedInk);
        palette.setColor(group, QPalette::Highlight, disabled ? kMutedInk : kSelection);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, Qt::white);
        palette.setColor(group, QPalette::ToolTipText, kInk);
        palette.setColor(group, QPalette::Link, kInfo);
    }
    return palette;
}

void DesktopPalette::makePanel(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kPanel);
    widget->setPalette(palette);
    // Auto-fill with the Window role paints the panel colour under the whole widget, so the page
    // covers whatever lies beneath it.
    widget->setBackgroundRole(QPalette::Window);
    widget->setAutoFillBackground(true);
}

void DesktopPalette::makeTitle(QLabel *title)
{
    // A style sheet is used so the colour and size hold over the palette the label inherits.
    title->setStyleSheet(QStringLiteral("QLabel{color: %1; font-size: 16px; font-weight: bold;}")
                             .arg(kInk.name()));
}

QString DesktopPalette::statusStyle(bool error)
{
    return colourStyle(error ? kError : kInfo);
}

QString DesktopPalette::statusStyleOnDark(bool error)
{
    return colourStyle(error ? kErrorOnDark : kInfoOnDark);
}

QString DesktopPalette::lightTextStyle()
{
    return colourStyle(kLightInk);
}
