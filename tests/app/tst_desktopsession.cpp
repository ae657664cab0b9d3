/*
 * Checks that DesktopSession's window wait survives a failed search. A shell script named xdotool
 * is put first on PATH; its first search fails and only then tells the probe program, through a
 * named pipe, to show its window. Because mkdir fails once the directory exists, only one search
 * fails. The test expects the wait to retry and find the single window, and a plain lookup to
 * return the same.
 */
#include "tests/app/DesktopSession.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
// Matched with ^ and $ added, so only this exact title counts.
const QString kTitle = QStringLiteral("Window probe");

// Stands in for xdotool: the first search fails, as one does that meets a
// window as it closes, and only then lets the probe show its window; every
// other call goes to the real tool.
const QByteArray kFailingFirstSearch =
    QByteArrayLiteral("#!/bin/sh\n"
                      "if [ \"$1\" = search ] && mkdir \"$PYLO_PROBE_MARK\" 2>/dev/null; then\n"
                      "    echo show > \"$PYLO_PROBE_PIPE\"\n"
                      "    exit 1\n"
                      "fi\n"
                      "exec \"$PYLO_REAL_XDOTOOL\" \"$@\"\n");
}

// The desktop tests' window search, on a display of its own.
class TestDesktopSession : public QObject
{
    Q_OBJECT

private slots:
    void windowAfterAFailedSearchIsFound();
};

void TestDesktopSession::windowAfterAFailedSearchIsFound()
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QVERIFY2(!xdotool.isEmpty(), "xdotool is not installed");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString pipe = folder.filePath(QStringLiteral("show"));
    // A FIFO, so the script's echo blocks until the probe opens the pipe for reading.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QFile tool(folder.filePath(QStringLiteral("xdotool")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    QCOMPARE(tool.write(kFailingFirstSearch), kFailingFirstSearch.size());
    tool.close();
    QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString mark = folder.filePath(QStringLiteral("searched"));
    qputenv("PYLO_PROBE_MARK", QFile::encodeName(mark));
    qputenv("PYLO_PROBE_PIPE", QFile::encodeName(pipe));
    qputenv("PYLO_REAL_XDOTOOL", QFile::encodeName(xdotool));
    // The script's folder goes first, so every xdotool call reaches the script before the real
    // tool.
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + qgetenv("PATH"));

    DesktopSession desktop;
    QVERIFY2(desktop.start(), "Xvfb did not start");
    QProcess probe;
    probe.setProcessEnvironment(desktop.environment());
    probe.start(QStringLiteral(PYLO_WINDOW_PROBE), {kTitle, pipe});
    QVERIFY(probe.waitForStarted());

    const QStringList found = desktop.waitForWindows(QLatin1Char('^') + kTitle + QLatin1Char('$'));
    // The mark exists only if a search failed first.
    QVERIFY(QFileInfo(mark).isDir());
    QCOMPARE(found.size(), 1);
    QCOMPARE(desktop.windows(QLatin1Char('^') + kTitle + QLatin1Char('$')), found);

    probe.terminate();
    QVERIFY(probe.waitForFinished());
}

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_desktopsession.moc"
