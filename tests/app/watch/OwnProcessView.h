#pragma once

#include <QString>
#include <QTemporaryDir>

// The processes the management program's controller watch sees in a test
// program that links this: a folder laid out as /proc, holding only the
// processes the test puts into it (each entry a link to its /proc folder),
// which the watch's own /proc probe reads in place of the machine's. A
// service controller that runs anywhere else on the machine, of any account
// and in any PID namespace, is never seen. The watch is given this view as
// the application object is made, before any widget asks for the watch.
class OwnProcessView
{
public:
    static OwnProcessView &instance();

    // Makes the process visible to the watch; false when it could not be.
    bool show(qint64 pid);
    void hide(qint64 pid);

    // The folder the watch reads.
    QString path() const { return m_folder.path(); }

private:
    OwnProcessView() = default;

    QString entry(qint64 pid) const;

    QTemporaryDir m_folder;
};
