#pragma once

#include <QProxyStyle>

class QHeaderView;

// Draws a header's sort arrow pointing up for ascending order (the smallest
// value in the top row) and down for descending order, as the rows run.
// The framework's own styles draw them the other way round.
class SortArrowStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Gives the header this style; the header owns it.
    static void install(QHeaderView *header);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    SortArrowStyle();
};
