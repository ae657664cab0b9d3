/*
 * Edits a cell with a combo box filled from the installed spawner. It selects the cell's text in
 * the box and writes the chosen text back. BeforeEdit and AfterEdit carry the row with the old and
 * new text around each edit.
 */
#include "desktop/ComboBoxItemDelegate.h"

#include <QComboBox>

ComboBoxItemDelegate::ItemSpawnDelegate::~ItemSpawnDelegate() = default;

ComboBoxItemDelegate::ComboBoxItemDelegate(QObject *parent) : FocuslessItemDelegate(parent)
{
}

ComboBoxItemDelegate::~ComboBoxItemDelegate() = default;

void ComboBoxItemDelegate::setItemSpawnDelegate(ItemSpawnDelegate *spawner)
{
    m_spawner.reset(spawner);
}

QWidget *ComboBoxItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                            const QModelIndex &) const
{
    auto *combo = new QComboBox(parent);
    // With no spawner, the combo box opens empty.
    if (m_spawner)
        combo->addItems(m_spawner->spawnItems());
    return combo;
}

int ComboBoxItemDelegate::editorWidth(QWidget *parent) const
{
    // Builds a throwaway editor with an empty option and index; the unique_ptr deletes it on
    // return.
    const std::unique_ptr<QWidget> editor(
        createEditor(parent, QStyleOptionViewItem(), QModelIndex()));
    // Polishing applies the style first, so the size hint matches that of a shown editor.
    editor->ensurePolished();
    return editor->sizeHint().width();
}

// A text that is not offered opens on the first item and reports an empty
// old value; a match reports its text, the first item's included.
void ComboBoxItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo) {
        FocuslessItemDelegate::setEditorData(editor, index);
        return;
    }
    // With items A and B, cell text B gives match 1, selects B and reports B. Cell text C gives
    // -1, selects A and reports an empty text.
    const int match = combo->findText(index.data(Qt::EditRole).toString(), Qt::MatchExactly
                                                                                | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(match > 0 ? match : 0);
    emit BeforeEdit(index.row(), match >= 0 ? combo->itemText(match) : QString());
}

void ComboBoxItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                        const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo) {
        FocuslessItemDelegate::setModelData(editor, model, index);
        return;
    }
    const QString text = combo->currentText();
    model->setData(index, text, Qt::EditRole);
    // Emitted even when the chosen text equals the old one.
    emit AfterEdit(index.row(), text);
}
