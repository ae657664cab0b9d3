/*
 * Builds the ProgramIdentity for the controller: a translated window title, an HTML About heading,
 * a translated About description and a title bar with minimise and close buttons.
 */
#include "controller/ControllerProgram.h"

#include <QCoreApplication>

ProgramIdentity controllerProgram()
{
    ProgramIdentity program;
    program.windowTitle = QCoreApplication::translate("mainwindow", "Pylo DB Service Controller");
    program.aboutTitle = QStringLiteral("<html><head/><body><p>Pylo DB Service Controller</p>"
                                        "</body></html>");
    program.aboutDescription = QCoreApplication::translate(
        "About", "This App allows you to control and config Pylo Kestrum DB Service.");
    program.titleBarButtons = ProgramIdentity::TitleBarButtons::MinimiseClose;
    return program;
}
