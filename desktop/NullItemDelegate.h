/*
 * Declares a read-only delegate. The view calls setEditorData when it opens the blank editor,
 * which emits BeforeEdit. Committing calls setModelData, which emits AfterEdit and writes nothing.
 */
#pragma once

#include "desktop/FocuslessItemDelegate.h"

// Makes a cell read-only: its editor is an empty widget that writes nothing.
class NullItemDelegate : public FocuslessItemDelegate
{
    Q_OBJECT

public:
    explicit NullItemDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

signals:
    // Emitted when the editor opens on this row; no cell value is passed because none is read.
    void BeforeEdit(int row) const;
    // Emitted when the view commits the edit; the cell keeps its value.
    void AfterEdit(int row) const;
};
