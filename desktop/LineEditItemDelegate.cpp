#include "desktop/LineEditItemDelegate.h"

#include <QLineEdit>

#include <limits>

LineEditItemDelegate::LineEditItemDelegate(QObject *parent) : FocuslessItemDelegate(parent)
{
}

void LineEditItemDelegate::setValidator(Validator validator, void *context)
{
    m_validator = validator;
    m_context = context;
}

QWidget *LineEditItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                            const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    // The delegate cuts a long text itself and reports the cut; the line
    // edit's own limit (32767) would cut it silently first.
    editor->setMaxLength(std::numeric_limits<int>::max());
    return editor;
}

void LineEditItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    static_cast<QLineEdit *>(editor)->setText(text);
    emit BeforeEdit(index.row(), text);
}

// A text too long is cut to the maximum and written; a text too short or
// refused by the validation function is reported and not written, so the
// cell keeps its value.
void LineEditItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                        const QModelIndex &index) const
{
    QString text = static_cast<QLineEdit *>(editor)->text();
    const int row = index.row();
    if (text.size() < m_minLength) {
        emit valueError(row, QString(), TooShort);
        return;
    }
    if (text.size() > m_maxLength) {
        text.truncate(m_maxLength);
        emit valueError(row, text, TooLong);
    }
    if (m_validator && m_context) {
        const int error = m_validator(m_context, row, text);
        if (error != 0) {
            emit valueError(row, text, error);
            return;
        }
    }
    model->setData(index, text, Qt::EditRole);
    emit AfterEdit(row, text);
}

void LineEditItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                const QModelIndex &) const
{
    editor->setGeometry(option.rect);
}
