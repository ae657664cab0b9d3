#pragma once

#include "common/TimerDelegate.h"

#include <QPointer>

class QLabel;

// Drives a status line: a message in blue, or red for an error, cleared
// 5000 ms after the last one.
class ToastDelegate : public TimerDelegate
{
    Q_OBJECT

public:
    static constexpr int kShowMs = 5000;

    explicit ToastDelegate(QLabel *label);

    void showMessage(const QString &text, bool isError);
    void onTimeout() override;

private:
    QPointer<QLabel> m_label;
    bool m_errorStyle = false;
};
