#pragma once

#include <QString>

// What tells the two desktop programs apart in the pieces they share: the
// title of their windows and boxes, their About texts and the buttons of
// their title bar.
struct ProgramIdentity
{
    enum class TitleBarButtons {
        MinimiseMaximiseClose, // a double-click on the title bar toggles maximised
        MinimiseClose          // the window is never maximised
    };

    QString windowTitle;
    QString aboutTitle; // rich text allowed
    QString aboutDescription;
    TitleBarButtons titleBarButtons = TitleBarButtons::MinimiseMaximiseClose;

    // The management program.
    static ProgramIdentity managementProgram();
};
