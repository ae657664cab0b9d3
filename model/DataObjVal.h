#pragma once

#include "model/DataObj.h"

// One row of a kind's key table: key name and the value a new record holds.
struct DataKeyDef
{
    const char *name;
    const char *defaultValue;
};

// A record over the key enumeration K of its kind. Adds the initial values:
// the values as they were when construction ended.
template <typename K>
class DataObjVal : public DataObj
{
public:
    void setValue(K key, const QString &value) { setValueAt(int(key), value); }
    QString initialValue(K key) const
    {
        const int index = int(key);
        return index >= 0 && index < m_initial.size() ? m_initial.at(index).value : QString();
    }
    const QList<Entry> &initialValues() const { return m_initial; }

protected:
    template <size_t N>
    DataObjVal(const QString &typeName, const DataKeyDef (&table)[N]) : DataObj(typeName)
    {
        m_values.reserve(int(N));
        for (const DataKeyDef &def : table)
            m_values.append(Entry(QString::fromLatin1(def.name), QString::fromLatin1(def.defaultValue)));
        m_initial = m_values;
    }

    QList<Entry> m_initial;
};

// The kind test shared by every record class: the record as Kind when its
// type name is Kind's, else null. The result does not own the record.
template <typename Kind>
Kind *castDataObjAs(const pDataObj &obj)
{
    if (!obj || obj->typeName() != QLatin1String(Kind::kTypeName))
        return nullptr;
    return dynamic_cast<Kind *>(obj.data());
}
