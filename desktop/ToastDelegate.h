#pragma once

#include "common/TimerDelegate.h"

#include <QPointer>

class QLabel;

// Drives a status line on a light panel: a message in the palette's
// information colour, or its error colour, cleared 5000 ms after the last one
// unless it is shown to last.
class ToastDelegate : public TimerDelegate
{
    Q_OBJECT

public:
    static constexpr int kShowMs = 5000;

    explicit ToastDelegate(QLabel *label);

    void showMessage(const QString &text, bool isError);
    // A message that stays until the next one replaces it or clear().
    void showLasting(const QString &text, bool isError);
    void clear();
    void onTimeout() override;

private:
    QPointer<QLabel> m_label;
    bool m_errorStyle = false;
};
