/*
 * Paints each cell through the base delegate, using a copy of the style option with the focus flag
 * cleared.
 */
#include "desktop/FocuslessItemDelegate.h"

void FocuslessItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    QStyleOptionViewItem withoutFocus(option);
    withoutFocus.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, withoutFocus, index);
}
