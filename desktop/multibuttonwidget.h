#pragma once

#include <QWidget>

#include <memory>

class QPushButton;

// A pair of icon buttons for a table cell: user settings (action 0) and
// other settings (action 1), reported to an actions delegate.
class multibuttonwidget : public QWidget
{
    Q_OBJECT

public:
    class ActionsItemDelegate
    {
    public:
        virtual ~ActionsItemDelegate();
        virtual void onAction(int action) = 0;
    };

    explicit multibuttonwidget(QWidget *parent = nullptr);
    ~multibuttonwidget() override;

    // The widget owns the delegate; the one held before is deleted.
    void setActionsDelegate(ActionsItemDelegate *delegate);

public slots:
    void setActionEnable(int action, bool enable);
    void on_btnUserSetting_clicked();
    void on_btnOtherSetting_clicked();

private:
    QPushButton *_addButton(const char *name, const char *icon);

    std::unique_ptr<ActionsItemDelegate> m_delegate;
    QPushButton *m_userSetting;
    QPushButton *m_otherSetting;
};
