#pragma once

#include <QStyledItemDelegate>

// The framework's painting of a cell without its focus frame.
void paintWithoutFocusFrame(const QStyledItemDelegate &delegate, QPainter *painter,
                            const QStyleOptionViewItem &option, const QModelIndex &index);
