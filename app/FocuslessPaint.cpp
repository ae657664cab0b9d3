/*
 * Paints a cell as the base delegate does, called qualified so a subclass override is skipped, on
 * an option copy without focus state.
 */
#include "app/FocuslessPaint.h"

void paintWithoutFocusFrame(const QStyledItemDelegate &delegate, QPainter *painter,
                            const QStyleOptionViewItem &option, const QModelIndex &index)
{
    QStyleOptionViewItem withoutFocus(option);
    withoutFocus.state &= ~QStyle::State_HasFocus;
    delegate.QStyledItemDelegate::paint(painter, withoutFocus, index);
}
