#pragma once

#include <QString>

// The descriptor of one storage operation: its number, its name and whether
// it reads or writes. Copied by value into results and session records.
class StorageAccessOpt
{
public:
    enum Access {
        e_none = 0,
        e_read = 1,
        e_write = 2,
    };

    StorageAccessOpt() = default;
    virtual ~StorageAccessOpt() = default;

    StorageAccessOpt(const StorageAccessOpt &) = default;
    StorageAccessOpt &operator=(const StorageAccessOpt &) = default;

    // Kinds and names are compared; the access is not.
    virtual bool isEqual(const StorageAccessOpt &other) const;
    bool operator==(const StorageAccessOpt &other) const { return isEqual(other); }
    bool operator!=(const StorageAccessOpt &other) const { return !isEqual(other); }

    bool isWrite() const { return access == e_write; }

    qint32 kind = -1;
    QString name;
    qint32 access = e_none;

    class __ro;
    class __wo;

protected:
    StorageAccessOpt(qint32 kind, const char *name, qint32 access);
};

// Base of the reading operations' descriptors.
class StorageAccessOpt::__ro : public StorageAccessOpt
{
protected:
    __ro(qint32 kind, const char *name) : StorageAccessOpt(kind, name, e_read) {}
};

// Base of the writing operations' descriptors.
class StorageAccessOpt::__wo : public StorageAccessOpt
{
protected:
    __wo(qint32 kind, const char *name) : StorageAccessOpt(kind, name, e_write) {}
};
