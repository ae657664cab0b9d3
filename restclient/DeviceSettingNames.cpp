/*
 * Maps device setting indexes to fixed names. A language index outside the table gives an empty
 * name, while a format index outside it falls back to entry 0. For example, languageName(13) is
 * empty and displayFormatName(-1) is "FORMAT_AUTO_CONFIG".
 */
#include "restclient/DeviceSettingNames.h"

#include <iterator>

QString DeviceSettingNames::languageName(int language)
{
    static const char *const names[] = {
        "ENGLISH", "CHINESE_TRADITIONAL", "CHINESE_SIMPLIFIED", "JAPANESE", "FRENCH",
        "GERMAN",  "SPANISH",             "RUSSIAN",            "POLISH",   "ITALIAN",
        "SWEDISH", "DANISH",              "DUTCH",
    };
    if (language < 0 || language >= int(std::size(names)))
        return QString();
    return QString::fromLatin1(names[language]);
}

QString DeviceSettingNames::displayFormatName(int format)
{
    static const char *const names[] = {
        "FORMAT_AUTO_CONFIG", "FORMAT_1024x768",  "FORMAT_1280x800", "FORMAT_720p",
        "FORMAT_1080p",       "FORMAT_1920x1200", "FORMAT_2160p",
    };
    if (format < 0 || format >= int(std::size(names)))
        format = 0;
    return QString::fromLatin1(names[format]);
}
