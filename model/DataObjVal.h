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
    DataObjVal(const char *typeName, const DataKeyDef (&table)[N])
        : DataObj(sharedTypeName(typeName))
    {
        // A list of the record's own: copying the shared one's texts counts
        // no references.
        const QList<Entry> &entries = sharedEntries(table);
        m_values = QList<Entry>(entries.cbegin(), entries.cend());
        m_initial = m_values;
    }

    QList<Entry> m_initial;

private:
    // Made once per kind and shared by all its records: a record allocates
    // no text of its own for its type name and keys (reads make records by
    // the hundred thousand, on several threads at once).
    static const QString &sharedTypeName(const char *typeName)
    {
        static const QString name = permanentText(typeName);
        return name;
    }
    template <size_t N>
    static const QList<Entry> &sharedEntries(const DataKeyDef (&table)[N])
    {
        static const QList<Entry> entries = [&table] {
            QList<Entry> made;
            made.reserve(qsizetype(N));
            for (const DataKeyDef &def : table)
                made.append(Entry(permanentText(def.name), permanentText(def.defaultValue)));
            return made;
        }();
        return entries;
    }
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
