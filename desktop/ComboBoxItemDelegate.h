#pragma once

#include "desktop/FocuslessItemDelegate.h"

#include <memory>

// Edits a cell with a combo box of the texts that its spawner offers.
class ComboBoxItemDelegate : public FocuslessItemDelegate
{
    Q_OBJECT

public:
    class ItemSpawnDelegate
    {
    public:
        virtual ~ItemSpawnDelegate();
        virtual QStringList spawnItems() = 0;
    };

    explicit ComboBoxItemDelegate(QObject *parent = nullptr);
    ~ComboBoxItemDelegate() override;

    // The delegate owns the spawner; the one held before is deleted.
    void setItemSpawnDelegate(ItemSpawnDelegate *spawner);

    // The width an editor made in parent (a view's viewport) needs to show
    // the widest of its texts whole: what the column should give it.
    int editorWidth(QWidget *parent) const;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;

signals:
    void BeforeEdit(int row, const QString &oldData) const;
    void AfterEdit(int row, const QString &newData) const;

private:
    std::unique_ptr<ItemSpawnDelegate> m_spawner;
};
