/*
 * Start-up helpers the programs share: a pause that the environment can override, the wake-up call
 * to an instance already running, and the programs' font and palette.
 */
#include "app/ProgramStart.h"

#include "app/SingleInstance.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QThread>

namespace ProgramStart {

int startPauseMs(int defaultMs)
{
    bool ok = false;
    const int overrideMs = qEnvironmentVariableIntValue(kPauseOverrideVariable, &ok);
    // ok stays false when the variable is unset or not a number, so "0" gives no pause while "-5"
    // or "abc" give defaultMs.
    return ok && overrideMs >= 0 ? overrideMs : defaultMs;
}

void pauseBeforeStart(int defaultMs)
{
    QThread::msleep(ulong(startPauseMs(defaultMs)));
}

QString wakeUpMessage()
{
    return QStringLiteral("Wake up!");
}

int wakeRunningInstance(SingleInstance &instance)
{
    return instance.sendMessage(wakeUpMessage()) ? 0 : 1;
}

void applyLook(QApplication &application)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    font.setPixelSize(12);
    QApplication::setFont(font);
    QApplication::setPalette(application.style()->standardPalette());
}

}
