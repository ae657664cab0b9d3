#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

// Draws a centred check box from a cell's check-state value (0 off, 2 on,
// 1 no box) and toggles it on a left click inside the box that starts and
// ends on the same cell.
class CheckBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CheckBoxDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void stateChanged(int row, bool checked);
    void stateAfterChanged(int row, bool checked);

private:
    static QRect _indicatorRect(const QStyleOptionViewItem &option);

    int m_pressedRow = -1;
    int m_pressedColumn = -1;
    quintptr m_pressedId = 0;
    const QAbstractItemModel *m_pressedModel = nullptr;
};
