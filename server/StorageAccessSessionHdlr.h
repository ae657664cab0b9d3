#pragma once

#include "server/HelperEvent.h"

#include "model/AccessSessionData.h"
#include "model/DataObj.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class StorageAccessOpt;
struct UserCredentialPair;

using pAccessSessionData = QSharedPointer<AccessSessionData>;

// The session part of a storage access helper: the hints of its next
// operation, opening and closing sessions, and the Start and End records
// that describe a session.
class StorageAccessSessionHdlr : public HelperEvent
{
public:
    // Session hints: key texts mapped to value texts. The text form is
    // "key=value" items joined by "," in key order, without escaping.
    template <typename K>
    class SessionCustomDataBase
    {
    public:
        explicit SessionCustomDataBase(const QString &text = QString())
        {
            parse(text.split(QLatin1Char(','), Qt::KeepEmptyParts));
        }
        virtual ~SessionCustomDataBase() = default;

        // The key text of a key number; empty for numbers without a key.
        virtual QString keyName(int number) const
        {
            Q_UNUSED(number);
            return QString();
        }

        // Empty items and items without "=" are skipped; text after a
        // second "=" is dropped; a repeated key keeps its last value.
        void parse(const QStringList &parts)
        {
            for (const QString &part : parts) {
                if (part.isEmpty())
                    continue;
                const QStringList pieces = part.split(QLatin1Char('='), Qt::KeepEmptyParts);
                if (pieces.size() < 2)
                    continue;
                m_values.insert(pieces.at(0), pieces.at(1));
            }
        }

        void setValue(K number, const QString &value)
        {
            const QString key = keyName(int(number));
            if (!key.isEmpty())
                m_values.insert(key, value);
        }

        QString value(K number) const
        {
            const QString key = keyName(int(number));
            return key.isEmpty() ? QString() : m_values.value(key);
        }

        QString toString() const
        {
            QStringList items;
            for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
                items.append(it.key() + QLatin1Char('=') + it.value());
            return items.join(QLatin1Char(','));
        }

        const QMap<QString, QString> &values() const { return m_values; }

    private:
        QMap<QString, QString> m_values;
    };

    StorageAccessSessionHdlr() = default;
    virtual ~StorageAccessSessionHdlr() = default;

    StorageAccessSessionHdlr(const StorageAccessSessionHdlr &) = delete;
    StorageAccessSessionHdlr &operator=(const StorageAccessSessionHdlr &) = delete;

    // Session records sent as events: written for a writing session, read
    // for a reading one.
    virtual void notifySessionWritten(pDataObj record, bool publicBased, int error) = 0;
    virtual void notifySessionRead(pDataObj record, bool publicBased, int error) = 0;

    // Opens a session on the calling thread: registers its id and hands out
    // the Start and End records asked for (either pointer may be null).
    // Returns 0 or a negative storage status.
    virtual int sessionAcquire(const StorageAccessOpt &opt, const UserCredentialPair &credentials,
                               const QString &token, const QString &customData,
                               pAccessSessionData *start, pAccessSessionData *end);
    // Closes a session; true when its id was registered.
    virtual bool sessionRelease(const QString &sessionId);

    // Makes the Start and End records asked for.
    static void sessionPrepare(const QString &sessionId, const StorageAccessOpt &opt,
                               const UserCredentialPair &credentials, const QString &token,
                               const QString &customData, pAccessSessionData *start,
                               pAccessSessionData *end);

    // The hints text of the next operation; the operation empties it.
    QString customData;
};
