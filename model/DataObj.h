#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <atomic>

// A record of the data model: a type name and an ordered table of key/value
// texts whose keys are fixed per kind. The position of an entry is its key
// index.
class DataObj
{
public:
    struct Entry
    {
        Entry(const QString &k, const QString &v) : key(k), value(v) {}
        QString key;
        QString value;
    };

    DataObj(const DataObj &other);
    DataObj &operator=(const DataObj &other);
    virtual ~DataObj();

    QString typeName() const { return m_typeName; }
    int count() const { return int(m_values.size()); }
    // Key text and value of an index; an index outside the table gives the null text.
    QString key(int index) const;
    QString value(int index) const;
    const QList<Entry> &values() const { return m_values; }

    bool isDirty() const { return m_dirty; }
    void markClean();

    // Stores a value by key index. Sets the dirty flag when the text changes
    // (null and empty count as equal); an index outside the table does nothing.
    void setValueAt(int index, const QString &value);

    virtual DataObj &copyValues(const DataObj &other);
    virtual bool isEqual(const DataObj &other) const;

    // Writes the record to the debug lines of `category`, secrets masked.
    void dump(const QLoggingCategory &category) const;

    // 1 while the local access context runs this record's storage operation.
    // Read and written from different threads.
    std::atomic_int inUse{0};
    // 1 while the record sits in a queued or unanswered remote write batch.
    std::atomic_int inTransfer{0};

protected:
    explicit DataObj(const QString &typeName);

    // A text kept for the life of the process whose copies share it without
    // counting references: texts that every record of a kind carries, when
    // records are made on several threads at once, would otherwise make
    // the one counter they all change the slowest part of a read.
    static QString permanentText(const char *latin1);

    QList<Entry> m_values;

private:
    bool isSecretKey(int index) const;

    QString m_typeName;
    bool m_dirty = false;
};

using pDataObj = QSharedPointer<DataObj>;
using DataObjList = QList<pDataObj>;

Q_DECLARE_METATYPE(pDataObj)

// Registers pDataObj for queued signals under the name "pDataObj". Safe to
// call from any thread, any number of times; returns the type id.
int registerDataObjMetaType();

// 0 user, 1 group, 2 device, 3 ownership; -1 for null and other kinds.
int dataObjKind(const pDataObj &obj);
