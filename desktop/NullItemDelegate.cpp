/*
 * Editing a cell opens a blank widget over it and writes nothing to the model. The start and end
 * of each edit are only reported, through signals that carry the row.
 */
#include "desktop/NullItemDelegate.h"

NullItemDelegate::NullItemDelegate(QObject *parent) : FocuslessItemDelegate(parent)
{
}

QWidget *NullItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    // A blank widget still gives the view an editor to place over the cell and close.
    return new QWidget(parent);
}

void NullItemDelegate::setEditorData(QWidget *, const QModelIndex &index) const
{
    emit BeforeEdit(index.row());
}

void NullItemDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &index) const
{
    // The model is never touched; only the row is announced.
    emit AfterEdit(index.row());
}

void NullItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &) const
{
    editor->setGeometry(option.rect);
}
