/*
 * Implements the record base: an entry table whose value changes set a dirty flag, copies that
 * carry the atomic use flags, comparison by value, debug dumps with secrets masked, and helpers
 * for the shared-pointer type. permanentText keeps texts in a deque that is never freed, so
 * QStrings made over them can share their storage without reference counts.
 */
#include "model/DataObj.h"

#include <QDebug>

#include <deque>
#include <mutex>

namespace {
const QString kMask = QStringLiteral("********");
}

DataObj::DataObj(const QString &typeName) : m_typeName(typeName) {}

QString DataObj::permanentText(const char *latin1)
{
    const QString text = QString::fromLatin1(latin1);
    if (text.isEmpty())
        return text;
    // Never destroyed, so the texts outlive every copy, also while the
    // process exits.
    static std::mutex mutex;
    static auto *const kept = new std::deque<QString>;
    const std::lock_guard<std::mutex> lock(mutex);
    // Each call stores another copy, even of a text seen before. A deque keeps earlier elements in
    // place on push_back, so the raw data of older texts stays valid.
    kept->push_back(text);
    return QString::fromRawData(kept->back().constData(), text.size());
}

DataObj::DataObj(const DataObj &other)
    : inUse(other.inUse.load()),
      inTransfer(other.inTransfer.load()),
      m_values(other.m_values),
      m_typeName(other.m_typeName),
      m_dirty(other.m_dirty)
{
}

DataObj &DataObj::operator=(const DataObj &other)
{
    if (this != &other) {
        inUse = other.inUse.load();
        inTransfer = other.inTransfer.load();
        m_values = other.m_values;
        m_typeName = other.m_typeName;
        m_dirty = other.m_dirty;
    }
    return *this;
}

DataObj::~DataObj() = default;

QString DataObj::key(int index) const
{
    return index >= 0 && index < count() ? m_values.at(index).key : QString();
}

QString DataObj::value(int index) const
{
    return index >= 0 && index < count() ? m_values.at(index).value : QString();
}

void DataObj::markClean()
{
    m_dirty = false;
    // Also clears inUse, so a record marked clean no longer counts as being in a storage
    // operation.
    inUse = 0;
}

void DataObj::setValueAt(int index, const QString &value)
{
    if (index < 0 || index >= count())
        return;
    Entry &entry = m_values[index];
    // QString treats the null and the empty text as equal.
    if (entry.value != value)
        m_dirty = true;
    entry.value = value;
}

DataObj &DataObj::copyValues(const DataObj &other)
{
    if (m_typeName == other.m_typeName)
        m_values = other.m_values;
    return *this;
}

bool DataObj::isEqual(const DataObj &other) const
{
    if (m_typeName != other.m_typeName || m_values.size() != other.m_values.size())
        return false;
    for (int i = 0; i < m_values.size(); ++i) {
        // Only values are compared, in order; keys are not.
        if (m_values.at(i).value != other.m_values.at(i).value)
            return false;
    }
    return true;
}

bool DataObj::isSecretKey(int index) const
{
    const QString &name = m_values.at(index).key;
    if (m_typeName == QLatin1String("User"))
        return name == QLatin1String("credential") || name == QLatin1String("extension1");
    if (m_typeName == QLatin1String("Device"))
        return name == QLatin1String("access_token");
    if (m_typeName == QLatin1String("AccessSession"))
        return name == QLatin1String("UserToken");
    return false;
}

void DataObj::dump(const QLoggingCategory &category) const
{
    if (!category.isDebugEnabled())
        return;
    const QString separator = QStringLiteral("============");
    qCDebug(category).noquote() << separator << ('"' + m_typeName + '"') << separator;
    for (int i = 0; i < m_values.size(); ++i) {
        const Entry &entry = m_values.at(i);
        // An empty secret is shown as it is, so the dump tells an unset secret from a set one.
        const QString shown = isSecretKey(i) && !entry.value.isEmpty() ? kMask : entry.value;
        qCDebug(category) << entry.key << shown;
    }
}

int registerDataObjMetaType()
{
    // A function-local static is initialised once and thread-safely, so repeated calls return the
    // same id.
    static const int id = qRegisterMetaType<pDataObj>("pDataObj");
    return id;
}

int dataObjKind(const pDataObj &obj)
{
    if (!obj)
        return -1;
    static const QString kinds[] = {QStringLiteral("User"), QStringLiteral("Group"),
                                    QStringLiteral("Device"), QStringLiteral("Ownership")};
    for (int i = 0; i < 4; ++i) {
        // The position in kinds is the returned kind number.
        if (obj->typeName() == kinds[i])
            return i;
    }
    return -1;
}
