#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// The settings' owner as the accounts' programs tell of it. The system scope
// holds one account's settings; root records whose (pylo-servicectl's
// copies) in a file of the system root that every account may read, with
// the port those settings give the installed service: the service's
// account alone may read its ini, and every account's management program
// tells the installed service by that port.
//
// pylo-servicectl -setup writes text() on its output when the system scope
// holds the settings of another account, which it then leaves as they are.
// The controller's start says the same from the record (otherOwner()),
// however its -setup ended, a refused or timed-out one included. The account
// whose settings another account's Apply replaced learns it from the record
// (otherOwner()): its controller's panel says takenOverText(), its
// management program's status page runsWithText(). All keep to the same
// words through this class.
class SettingsOwnerNotice
{
public:
    // `owner`: the account whose settings the installed service has (it
    // may be stopped).
    static QString text(const QString &owner);
    // The notice among the lines of `output`; empty when there is none.
    static QString find(const QString &output);

    // What the controller of the account whose settings were replaced
    // says: whose the service has now, how it came about and what takes
    // them back.
    static QString takenOverText(const QString &owner);
    // "the service now runs with the settings of <owner>": of a service
    // that answers.
    static QString runsWithText(const QString &owner);

    // The record's name in the system root.
    static QString recordName();
    // What the record holds: the account, and the port when one is known
    // (0 otherwise), each on a line of its own.
    struct Record
    {
        uid_t owner = 0;
        int port = 0;
    };
    static QByteArray recordText(const Record &record);
    // The record in `content`; none when its first line is no user id (a
    // record without a port line is one without a known port).
    static std::optional<Record> parseRecord(const QByteArray &content);
    // The port the record in `systemRoot` gives the installed service; 0
    // when there is none or it cannot be read.
    static int recordedPort(const QString &systemRoot);
    // The account the record in `systemRoot` names when it is not the
    // account this program runs as; empty when it names this account,
    // names nobody or cannot be read.
    static QString otherOwner(const QString &systemRoot);
    // Whether the record in `systemRoot` names the account this program
    // runs as: its settings are in force, and only then can another
    // account's Apply replace them.
    static bool namesThisAccount(const QString &systemRoot);

private:
    static std::optional<Record> _readRecord(const QString &systemRoot);
};
