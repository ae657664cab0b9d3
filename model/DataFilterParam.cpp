/*
 * Writes a DataFilter as its text record, or reads one from text through ParamRecord with the
 * three keys below.
 */
#include "model/DataFilterParam.h"

namespace {
const ParamKeyDef kKeys[] = {{0, "Opt"}, {1, "Mode"}, {2, "Arguments"}};

// Joins the values with ","; an empty text so far takes the next value
// without a separator.
QString joinValues(const QStringList &values)
{
    // Leading empty values vanish: ["", "b"] gives "b", while ["a", "", "b"] gives "a,,b".
    QString joined("");
    for (const QString &value : values)
        joined = joined.isEmpty() ? value : joined + QLatin1Char(',') + value;
    return joined;
}
}

DataFilterParam::DataFilterParam(const QString &text) : ParamRecord(kKeys, text, true) {}

DataFilterParam::DataFilterParam(const DataFilter &filter) : DataFilterParam()
{
    const QString attribute = DataFilter::attributeName(filter.attribute);
    // A filter with no attribute name leaves the record without entries; an unknown mode leaves
    // out only "Mode".
    if (attribute.isNull())
        return;
    setValue(e_Opt, attribute);
    const QString mode = DataFilter::modeName(filter.mode);
    if (!mode.isNull())
        setValue(e_Mode, mode);
    setValue(e_Arguments, joinValues(filter.values));
}
