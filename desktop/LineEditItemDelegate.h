#pragma once

#include "desktop/FocuslessItemDelegate.h"

// Edits a cell with a line edit, checking the text's length and, when a
// validation function is set, the text itself before it is written.
class LineEditItemDelegate : public FocuslessItemDelegate
{
    Q_OBJECT

public:
    // 0 for a valid text, another value as the error code.
    using Validator = int (*)(void *context, int row, const QString &text);

    enum Error { TooShort = 0, TooLong = 1 };

    explicit LineEditItemDelegate(QObject *parent = nullptr);

    void setMinLength(int length) { m_minLength = length; }
    void setMaxLength(int length) { m_maxLength = length; }
    void setValidator(Validator validator, void *context);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

signals:
    void BeforeEdit(int row, const QString &oldData) const;
    void AfterEdit(int row, const QString &newData) const;
    void valueError(int row, const QString &oldData, int error) const;

private:
    int m_minLength = 0;
    int m_maxLength = 65536;
    Validator m_validator = nullptr;
    void *m_context = nullptr;
};
