/*
 * A proxy of the application's style that draws a header's sort arrow pointing the other way and
 * leaves every other element as the base style draws it. install gives the header its own style
 * object and parents it to the header.
 */
#include "desktop/SortArrowStyle.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyleOptionHeader>

SortArrowStyle::SortArrowStyle() : QProxyStyle(QApplication::style()->name())
{
}

void SortArrowStyle::install(QHeaderView *header)
{
    auto *style = new SortArrowStyle;
    style->setParent(header);
    header->setStyle(style);
}

void SortArrowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option);
    // Other elements, options that are not header options, and headers with no sort indicator are
    // drawn unchanged.
    if (element != PE_IndicatorHeaderArrow || !header || header->sortIndicator == QStyleOptionHeader::None) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // A copy with the indicator flipped, so the caller's option stays as it is: SortUp is drawn as
    // SortDown, and SortDown as SortUp.
    QStyleOptionHeader turned(*header);
    turned.sortIndicator = header->sortIndicator == QStyleOptionHeader::SortUp ? QStyleOptionHeader::SortDown
                                                                               : QStyleOptionHeader::SortUp;
    QProxyStyle::drawPrimitive(element, &turned, painter, widget);
}
