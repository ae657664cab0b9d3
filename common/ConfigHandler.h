#pragma once

#include "common/ConfigHandlerKey.h"

#include <QSettings>
#include <QString>

#include <memory>

// The system's ini configuration: 22 keys addressed by number (see
// ConfigHandlerKey) in the groups general, "listener" and "Daemon", and the
// install paths the programs share.
//
// Two scopes: the public scope (default) uses pylo_public.ini and data.db in
// the public folder; the local scope, which the service sets when the
// service manager runs it, uses Pylo/Kestrum_DB_Server/pylo.ini and data.db
// relative to the working directory (the system scope).
//
// The object holds no data: every access opens the file afresh, so the
// value operations may be called from any thread once the instance exists.
// Files and folders made here are owner-only, since the ini also carries
// the system secrets (see SystemSettings).
class ConfigHandler
{
public:
    // The process-wide instance; the first call prepares the ini file.
    static ConfigHandler *instance();

    // Prepares the ini of the current scope: creates it with the creation
    // values when missing, refills empty "Daemon" keys, and puts a key pair
    // into the ssl folder beside it when that holds none (copied from the
    // public scope or the program folder, else generated). instance() makes
    // the one object of a program; tests may make their own.
    ConfigHandler();

    // Must be set before the first instance() call.
    static void setLocalScope(bool local);
    static bool isLocalScope();

    // The folder that holds the shipped pylo.ini and ssl/ folder: the folder
    // of the running executable unless set (tests point it elsewhere).
    static void setProgramFolder(const QString &folder);
    static QString programFolderPath();

    // Name of a key number; a null text outside 0..21.
    static QString keyName(int key);
    // 0 general (below 7), 2 Daemon (16..21), 1 listener (everything else).
    static int keyGroup(int key);
    // The key as an ini names it: "group/name", or the name alone in the
    // general group.
    static QString keyPath(int key);

    QString value(int key, const QString &fallback = QString()) const;
    // Writes and flushes the key; false when the file could not be written.
    bool setValue(int key, const QString &value);

    // A settings object on the current scope's ini, in group 0 (none),
    // 1 "listener" or 2 "Daemon".
    std::unique_ptr<QSettings> openSettings(int group) const;

    // The ini path of a scope, with the public scope's first-use copy from
    // the program folder. The local scope's folders and key pair are made
    // (initSysScope(".")) by the first call in a working directory; later
    // calls there touch no file. Safe from any thread.
    static QString path(bool localScope);
    // The ini a read of the scope would open, found without preparing the
    // scope (no file or folder is made): the local scope's, or the public
    // ini, or the program folder's template where no public ini exists yet.
    static QString existingPath(bool localScope);
    // A key of the current scope as its prepared ini would give it, read
    // without preparing it: from existingPath(), else the value the ini is
    // created with; an empty "Daemon" key reads as the value the preparation
    // refills it with. For the runs that only read the configuration.
    static QString unpreparedValue(int key);
    // True for the program folder's template pylo.ini, which path() answers
    // when the first-use copy fails; it must never receive a secret.
    static bool isProgramIni(const QString &iniPath);
    bool iniExists() const;
    // 0 when the ini existed or was created; -1 when it could not be written.
    int createIfNotExists();

    // Makes Pylo/Kestrum_DB_Server/ssl below `base` and puts a certificate
    // and key there.
    static bool initSysScope(const QString &base);

    // A file name from the ini (the listener's key and certificate files):
    // relative names are taken relative to the current scope's ini folder.
    static QString iniRelativePath(const QString &fileName);

    static QString publicFolderPath();
    static QString systemRootPath();
    static QString systemScopeBasePath();
    // The ini the service reads when the service manager runs it.
    static QString systemScopeIniPath();
    static QString dataDbPath();
    static QString publicAppFolderPath();
    static QString publicServerFolderPath();

    // A settings object on any ini file, in no group.
    static std::unique_ptr<QSettings> openIni(const QString &iniPath);
    // Creates the ini file empty and owner-only (with owner-only folders)
    // when missing, so that no secret ever lands in a readable file.
    static bool prepareIniForWrite(const QString &iniPath);
    // Flushes `settings`, keeps its file owner-only and tells whether the
    // write succeeded.
    static bool syncSettings(QSettings &settings);
    // The text of a key. An unquoted value with commas, which the ini format
    // reads as a list, comes back as the text it was.
    static QString readText(const QSettings &settings, const QString &key,
                            const QString &fallback = QString());
    // Creates every missing folder of `path` owner-only.
    static bool makeOwnerOnlyPath(const QString &path);

private:
    static bool _installCertificates(const QString &sslFolder, bool onlyMissing);
    void _refillDaemonKeys();
    void _ensureKeyPair();
};
