#pragma once

#include <QString>
#include <QStringList>

class DataFilterParam;

// A read filter: keep (include) or drop (exclude) the records whose group
// name, group DN, user name or user class is among the values.
class DataFilter
{
public:
    enum Attribute {
        // A filter was asked for but names no known attribute or mode: reads
        // refuse it (-12) rather than read unfiltered.
        e_unknown = -1,
        e_none = 0,
        e_groupName = 1,
        e_groupDN = 2,
        e_userName = 3,
        e_userClass = 4,
    };
    enum Mode {
        e_include = 0,
        e_exclude = 1,
    };

    // The text name of an attribute (1 to 4) or mode (0, 1); null for others.
    static QString attributeName(int attribute);
    static QString modeName(int mode);

    // The filter of a filter text; the empty filter when "Opt" or "Mode" is unknown.
    static DataFilter fromParam(const DataFilterParam &param);

    bool isEmpty() const { return attribute == e_none; }
    // The empty filter or one of the four attributes.
    bool isKnown() const { return attribute >= e_none && attribute <= e_userClass; }

    int attribute = e_none;
    int mode = e_include;
    QStringList values;
};
