/*
 * Converts read filters between numbers and the names of their text form. fromParam looks both
 * names up in fixed tables, while attributeName and modeName give back the names DataFilterParam
 * writes.
 */
#include "model/DataFilter.h"

#include "model/DataFilterParam.h"

namespace {
const char *const kAttributeNames[] = {"group_name", "group_DN", "user_name", "user_class"};
const char *const kModeNames[] = {"include", "exclude"};

// The index of `text` in `names`, -1 when it is none of them.
template <size_t N>
int indexOf(const char *const (&names)[N], const QString &text)
{
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}
}

QString DataFilter::attributeName(int attribute)
{
    // Attributes count from 1 but the table counts from 0, so attribute 3 reads
    // kAttributeNames[2].
    return attribute >= e_groupName && attribute <= e_userClass
               ? QString::fromLatin1(kAttributeNames[attribute - 1])
               : QString();
}

QString DataFilter::modeName(int mode)
{
    return mode == e_include || mode == e_exclude ? QString::fromLatin1(kModeNames[mode]) : QString();
}

DataFilter DataFilter::fromParam(const DataFilterParam &param)
{
    // Names are compared exactly, letter case included.
    const int attribute = indexOf(kAttributeNames, param.value(DataFilterParam::e_Opt));
    const int mode = indexOf(kModeNames, param.value(DataFilterParam::e_Mode));
    if (attribute < 0 || mode < 0)
        return DataFilter();
    DataFilter filter;
    // The +1 maps table index 0, "group_name", to e_groupName.
    filter.attribute = attribute + 1;
    filter.mode = mode;
    // Empty "Arguments" text gives a list of one empty value.
    filter.values = param.value(DataFilterParam::e_Arguments).split(QLatin1Char(','));
    return filter;
}
