#pragma once

#include "tests/app/DesktopSession.h"
#include "tests/app/ManagerProgramRun.h"

#include <QPoint>

// The login of the built program on an X display, made as an administrator
// makes it after a typing error: a wrong password, Login clicked with the
// mouse, then the right password typed over the refused one, which the
// field gives back selected, and Return.
namespace DesktopLogin {

// Where Login sits in the dialog, which keeps its size.
constexpr QPoint kLoginButton(378, 212);

// True once the program logged in; call when the password field has the
// keyboard (the power user has been found).
inline bool afterAClickedFailure(const DesktopSession &desktop, ManagerProgramRun &run,
                                 const QString &window, const QString &password, int timeoutMs)
{
    const qsizetype from = run.output().size();
    return desktop.typeInto(window, QStringLiteral("Wr0ngPass"))
           && desktop.clickAt(window, kLoginButton.x(), kLoginButton.y())
           && run.waitForOutput("login::resultCallback -8", timeoutMs, from)
           && desktop.typeInto(window, password, {QStringLiteral("Return")})
           && run.waitForOutput("login success", timeoutMs, from);
}

}
