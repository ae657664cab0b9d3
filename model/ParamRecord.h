#pragma once

#include "model/HttpParamCodecData.h"

// One key of a parameter record's table.
struct ParamKeyDef
{
    int index;
    const char *key;
    // Read in place of an absent or empty value; null for none.
    const char *defaultValue = nullptr;
    // Decode every byte of the value; otherwise the value ends at the first zero byte.
    bool wholeValue = false;
};

// A parameter-codec text with a fixed key table: values are set and read by
// the small integer index of their key. Values are stored as UTF-8 and read
// back as UTF-8.
class ParamRecord : public HttpParamCodecData
{
public:
    // An index outside the table does nothing.
    void setValue(int index, const QString &value);
    // The null text for an index outside the table, the empty text (or the
    // key's default) for an absent key.
    QString value(int index) const;

protected:
    template <size_t N>
    ParamRecord(const ParamKeyDef (&table)[N], const QString &text, bool base64)
        : HttpParamCodecData(text, base64), m_table(table), m_size(int(N))
    {
    }

private:
    const ParamKeyDef *find(int index) const;

    const ParamKeyDef *m_table;
    int m_size;
};
