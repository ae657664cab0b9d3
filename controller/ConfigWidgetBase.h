#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

// The common shape of a settings page: the edited values as texts keyed by
// configuration key number (ConfigHandlerKey). The page that holds it loads
// it from the ini, reads values() back and writes them; the page itself
// never touches the ini.
class ConfigWidgetBase : public QWidget
{
    Q_OBJECT

public:
    explicit ConfigWidgetBase(QWidget *parent = nullptr);

    // May refuse a new value; the base accepts every value.
    virtual bool validate(int key, const QString &oldText, const QString &newText);
    // Told after a value has changed; the base does nothing.
    virtual void notifyChanged(int key, const QString &text);
    // Fills the page from `config` (a missing key reads as an empty text).
    virtual void loadConfig(const QMap<int, QString> &config) = 0;
    virtual void setEditable(bool editable) = 0;

    const QMap<int, QString> &values() const { return m_values; }

protected:
    // Stores `text` under `key` when validate() agrees, and calls
    // notifyChanged() when it differs from the text stored before.
    void setValue(int key, const QString &text);

private:
    QMap<int, QString> m_values;
};
