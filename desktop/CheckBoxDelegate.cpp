/*
 * Makes a table cell behave as a check box. paint draws the style's indicator centred in the cell.
 * editorEvent turns a press and a release on the same cell into a toggle of the model's
 * check-state value. The press only records the cell; the release checks it against that record,
 * clears the record, and toggles when the pointer is inside the indicator.
 */
#include "desktop/CheckBoxDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {
constexpr int kUnchecked = 0;
constexpr int kNoBox = 1;
constexpr int kChecked = 2;

QStyle *styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}
}

CheckBoxDelegate::CheckBoxDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
}

QRect CheckBoxDelegate::_indicatorRect(const QStyleOptionViewItem &option)
{
    QStyleOptionButton box;
    const QRect indicator = styleOf(option)->subElementRect(QStyle::SE_CheckBoxIndicator, &box,
                                                             option.widget);
    // Only the indicator's size is taken from the style, and the indicator is then centred in the
    // cell.
    QRect centred(QPoint(0, 0), indicator.size());
    centred.moveCenter(option.rect.center());
    return centred;
}

void CheckBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const int value = index.data(Qt::CheckStateRole).toInt();
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(option.rect, QColor(255, 255, 170, 96));
    if (value == kNoBox)
        return;
    QStyleOptionButton box;
    box.state = QStyle::State_Enabled | (value == kChecked ? QStyle::State_On : QStyle::State_Off);
    if (selected)
        box.state |= QStyle::State_Selected;
    box.rect = _indicatorRect(option);
    styleOf(option)->drawControl(QStyle::CE_CheckBox, &box, painter, option.widget);
}

bool CheckBoxDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressedRow = index.row();
        m_pressedColumn = index.column();
        // Row and column alone repeat under different parents, so the internal id and the model
        // complete the cell's identity.
        m_pressedId = index.internalId();
        m_pressedModel = index.model();
        // Returning false leaves the press to the view, which still selects the cell.
        return false;
    }
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const bool samePressedCell = index.row() == m_pressedRow && index.column() == m_pressedColumn
                                 && index.internalId() == m_pressedId
                                 && index.model() == m_pressedModel;
    if (mouse->button() != Qt::LeftButton || !samePressedCell)
        return false;
    // Cleared so that one press toggles at most once.
    m_pressedRow = m_pressedColumn = -1;
    m_pressedId = 0;
    m_pressedModel = nullptr;
    // A release on the cell but outside the box is consumed without a toggle.
    if (!_indicatorRect(option).contains(mouse->position().toPoint()))
        return true;
    const int value = index.data(Qt::CheckStateRole).toInt();
    int newValue = value;
    if (value == kUnchecked) {
        emit stateChanged(index.row(), true);
        newValue = kChecked;
    } else if (value == kChecked) {
        emit stateChanged(index.row(), false);
        newValue = kUnchecked;
    }
    // For example, 0 emits stateChanged(row, true), becomes 2, then emits stateAfterChanged(row,
    // true). A cell valued 1 has its own value written back and emits neither signal.
    model->setData(index, newValue, Qt::CheckStateRole);
    if (newValue == kUnchecked || newValue == kChecked)
        emit stateAfterChanged(index.row(), newValue == kChecked);
    return true;
}
