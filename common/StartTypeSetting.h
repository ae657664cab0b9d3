#pragma once

#include <QString>

// The start type the ini's DaemonStartType sets: "Auto" starts the service
// with the machine, "Manual" leaves it to be started by hand. Letter case
// and blanks around the word do not matter; any other text, the empty one
// included, is an error, never taken for either. pylo-servicectl's installs
// and the controller read the key through this one parser.
class StartTypeSetting
{
public:
    enum Type { Invalid, Manual, Automatic };

    static Type parse(const QString &text);
    // The text the ini stores for a start type; empty for Invalid.
    static QString text(Type type);
    // What is wrong with the value `text` found in `iniPath`; the value
    // quoted as excerpt() shows it.
    static QString errorText(const QString &text, const QString &iniPath);
    // The value as a message shows it: escaped, as whoever may write the
    // ini wrote it, and cut at its first line break and after
    // kExcerptLength characters, the cut marked with its whole length. A
    // start type is one word: a value over more lines is an unclosed quote
    // that took the ini's next lines, which are not shown.
    static QString excerpt(const QString &text);

    static constexpr int kExcerptLength = 80;
};
