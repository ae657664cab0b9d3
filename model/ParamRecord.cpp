/*
 * Reads and writes a record's values through its key table: find maps an index to its key
 * definition, and setValue and value turn that into the byte-keyed insert and lookup of the codec
 * data.
 */
#include "model/ParamRecord.h"

void ParamRecord::setValue(int index, const QString &value)
{
    if (const ParamKeyDef *def = find(index))
        insert(QByteArray(def->key), value.toUtf8());
}

QString ParamRecord::value(int index) const
{
    const ParamKeyDef *def = find(index);
    if (!def)
        return QString();
    const QByteArray bytes = lookup(QByteArray(def->key));
    if (bytes.isEmpty() && def->defaultValue)
        return QString::fromLatin1(def->defaultValue);
    // Without wholeValue the text stops at the first zero byte, so stored bytes "ab\0c" read back
    // as "ab".
    const qsizetype length = def->wholeValue ? bytes.size()
                                             : qsizetype(qstrnlen(bytes.constData(), size_t(bytes.size())));
    return QString::fromUtf8(bytes.constData(), length);
}

const ParamKeyDef *ParamRecord::find(int index) const
{
    for (int i = 0; i < m_size; ++i) {
        if (m_table[i].index == index)
            return &m_table[i];
    }
    return nullptr;
}
