#pragma once

#include <QStyledItemDelegate>

// Paints cells as the framework does, but without the focus frame.
class FocuslessItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
