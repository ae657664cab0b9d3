#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

// Asks the service-control program beside this program whether a start of
// the database service is under way: "pylo-servicectl <service> -q", run
// as this user without waiting for it, its output read for the notice of a
// start under way (ServiceStartNotice). Nothing needs administrator rights:
// every account's query says so. One query at a time; one that hangs is
// ended.
class ServiceStartQuery : public QObject
{
    Q_OBJECT

public:
    explicit ServiceStartQuery(QObject *parent = nullptr);
    ~ServiceStartQuery() override;

    // Starts a query unless one is under way or the program is missing.
    void ask();

    // The control program: pylo-servicectl in this program's folder unless
    // set (tests give a stand-in that answers as they need).
    static void setControlProgram(const QString &path);
    static QString controlProgram();

signals:
    // How long the start found has been under way, in seconds; -1 when the
    // query found none or did not answer.
    void answered(qint64 seconds);

private:
    void _onFinished(int exitCode, QProcess::ExitStatus status);

    QProcess m_process;
    QTimer m_limit;
};
