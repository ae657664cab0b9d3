#include "desktop/ProgramIdentity.h"

#include <QCoreApplication>

// Builds the management program's identity: a translated window title and About description, a
// fixed two-line About title, and minimise, maximise and close buttons.
ProgramIdentity ProgramIdentity::managementProgram()
{
    ProgramIdentity program;
    program.windowTitle = QCoreApplication::translate("mainwindow", "Pylo Kestrum DB Server");
    program.aboutTitle = QStringLiteral("Pylo Kestrum\nDB Server");
    program.aboutDescription = QCoreApplication::translate(
        "About", "This App allows you to manage Pylo Kestrum user, centralize its data over the "
                 "network.");
    program.titleBarButtons = TitleBarButtons::MinimiseMaximiseClose;
    return program;
}
