#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QCryptographicHash;

#include <sys/stat.h>
#include <sys/types.h>

// A file opened for reading: its descriptor, closed when it goes, the path
// it was opened as, and the most it may be read of.
class OpenFile
{
public:
    OpenFile() = default;
    OpenFile(int fd, const QString &path, qint64 maxSize) : m_fd(fd), m_path(path), m_maxSize(maxSize) {}
    ~OpenFile();
    OpenFile(OpenFile &&other) noexcept;
    OpenFile &operator=(OpenFile &&other) noexcept;
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    qint64 maxSize() const { return m_maxSize; }
    // Its size as it stands (a sparse file counts whole); -1 when unknown.
    qint64 size() const;
    // What a write to the file changes: its size and modification time,
    // with its identity. (Not its change time, which a rename moves too.)
    QByteArray stamp() const;
    // The SHA-256 of its first `size` bytes as they are now, read at their
    // offsets (the descriptor's position stays); empty when they cannot all
    // be read.
    QByteArray digest(qint64 size) const;

private:
    int m_fd = -1;
    QString m_path;
    qint64 m_maxSize = 0;
};

// A folder held by an open descriptor, for root's work in folders that
// another account can change. Everything below it is reached from that
// descriptor one name at a time and never through a symbolic link, so
// renaming or re-linking entries meanwhile cannot lead root anywhere else:
// a file is checked on the descriptor it was opened as, and read from that
// same descriptor.
//
// Every operation that fails leaves a text for the user in errorText().
class FolderDescriptor
{
public:
    // What a file must be before it is read. Its owner: any when negative.
    struct FileRule
    {
        qint64 maxSize = 0;
        qint64 owner = -1;
    };

    FolderDescriptor() = default;
    ~FolderDescriptor();
    FolderDescriptor(FolderDescriptor &&other) noexcept;
    FolderDescriptor &operator=(FolderDescriptor &&other) noexcept;
    FolderDescriptor(const FolderDescriptor &) = delete;
    FolderDescriptor &operator=(const FolderDescriptor &) = delete;

    // Opens the folder `path`, whose last name must not be a symbolic link;
    // with `owner` not negative, it must belong to that account.
    bool open(const QString &path, qint64 owner = -1);
    // Opens the folder `name` below `parent` the same way; when `create`, a
    // missing one is made owner-only first (under a fresh name, then renamed
    // into place: it appears as its new owner's).
    bool openBelow(const FolderDescriptor &parent, const QString &name, qint64 owner, bool create);

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    QString errorText() const { return m_error; }

    // The account that files and folders made through this folder belong
    // to from the moment their names appear (each is given away before it
    // is put in place); root's own unless set. Folders opened below it take
    // it over.
    void setNewEntryOwner(uid_t uid, gid_t gid);

    // True when `name` is there (a link counts, and is not followed).
    bool contains(const QString &name) const;
    // True when `name` is a regular file (never through a link).
    bool holdsRegularFile(const QString &name) const;

    // Opens `name` for reading and checks the opened file against `rule`:
    // a regular file (no link, FIFO or device; opening never waits on one),
    // of the rule's owner, at most its size. Not open, with errorText() set,
    // when it is not; `missing` tells a file that is not there at all.
    OpenFile openFile(const QString &name, const FileRule &rule, bool *missing = nullptr);
    // Reads a file that openFile opened, at most its rule's size (one that
    // grew beyond it meanwhile fails).
    bool read(const OpenFile &file, QByteArray &content);

    // Replaces `name` with a new file holding `content`: written beside it
    // under a fresh name and renamed over it, so that whatever stood there
    // (a link included) is replaced, never followed or written through.
    bool replaceFile(const QString &name, const QByteArray &content, mode_t mode);
    // The same in two steps, for a copy of a file that openFile opened,
    // in this folder or another: copyToNewFile writes its first `size`
    // bytes into a new file beside `target`, named in `newFile`, and fails
    // when the file ends before them or holds more (it changed since its
    // size was taken; no byte beyond `size` is written either way);
    // renameNewFile puts it in `target`'s place, discardNewFile removes it.
    // `digest`: the SHA-256 of what was copied.
    bool copyToNewFile(const OpenFile &file, qint64 size, const QString &target, mode_t mode,
                       QByteArray &newFile, QByteArray &digest);
    bool renameNewFile(const QByteArray &newFile, const QString &target);
    void discardNewFile(const QByteArray &newFile);
    // Removes the file `name` (a link itself, never its target); true when
    // it is gone.
    bool removeFile(const QString &name);

    // Gives this folder and everything below it to an account, entry by
    // entry from the descriptors, links themselves included but never
    // followed. A file (of any kind but a folder) that is not the account's
    // and has more than one name is left as it is, with a warning naming
    // it: its other name may lie outside the tree.
    bool giveTreeTo(uid_t uid, gid_t gid);
    // Gives this folder alone to an account and sets its mode.
    bool giveTo(uid_t uid, gid_t gid, mode_t mode);
    // Lets every account pass through this folder (search, not list).
    bool letOthersPass();
    // The bytes an unprivileged account may still write on this folder's
    // file system.
    bool freeSpace(qint64 &bytes);

private:
    QString _pathOf(const QString &name) const;
    bool _statusOf(const QString &name, struct stat &status) const;
    bool _take(int fd, qint64 owner);
    bool _fail(const QString &text);
    bool _failErrno(const QString &what, int error);
    bool _readChunks(const OpenFile &file, const std::function<bool(const char *, qint64)> &take);
    bool _copyPrefix(const OpenFile &file, qint64 size, int out, const QString &target,
                     QCryptographicHash &digest);
    int _newFileBeside(const QString &name, mode_t mode, QByteArray &newFile);
    int _newFolderIn(int parent, const QByteArray &name);
    bool _giveNewEntry(int fd);
    bool _closeNewFile(int fd, const QByteArray &newFile, const QString &name);

    int m_fd = -1;
    QString m_path;
    QString m_error;
    bool m_givesNewEntries = false;
    uid_t m_newUid = 0;
    gid_t m_newGid = 0;
};
