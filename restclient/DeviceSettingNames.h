#pragma once

#include <QString>

// The names under which the display devices take their language and their
// display format.
class DeviceSettingNames
{
public:
    // Indexes 0 to 12; any other index has the empty name.
    static QString languageName(int language);
    // Indexes 1 to 6; 0 and any other index select the automatic format.
    static QString displayFormatName(int format);
};
