#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QtTest>

// A private X server (Xvfb) for tests that run a desktop program as a user
// would, and xdotool to find its windows and type into them. Every wait is
// bounded.
class DesktopSession
{
public:
    ~DesktopSession()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
        }
    }

    // Starts Xvfb on a display it picks itself (the first number no other
    // X server of the machine holds), with a screen that holds the whole
    // main window; true once it accepts clients. It never resets: a server
    // resets when its last client leaves, and refuses a program that
    // connects meanwhile, as the next program a test starts may.
    bool start()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                               QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return false;
        // Xvfb writes the display number once it is ready for clients.
        QByteArray written;
        const bool ready = QTest::qWaitFor([&] {
            m_server.waitForReadyRead(100);
            written += m_server.readAllStandardOutput();
            return written.contains('\n') || m_server.state() == QProcess::NotRunning;
        }, 20000);
        bool isNumber = false;
        const int number = written.trimmed().toInt(&isNumber);
        if (!ready || !isNumber)
            return false;
        m_display = QStringLiteral(":%1").arg(number);
        return true;
    }

    QString display() const { return m_display; }

    // The environment of a program shown on this display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // Runs xdotool; its output, or a null array when it failed or took
    // longer than timeoutMs.
    QByteArray xdotool(const QStringList &arguments, int timeoutMs = 10000) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(timeoutMs)) {
            tool.kill();
            tool.waitForFinished();
            return QByteArray();
        }
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return QByteArray();
        const QByteArray output = tool.readAllStandardOutput();
        return output.isNull() ? QByteArray("") : output;
    }

    // The visible windows whose title matches the pattern, waiting for the
    // first one up to timeoutMs. A search fails not only when nothing
    // matches: one that meets a window as it closes (the login dialog's,
    // say) fails too. Each failed search is tried again until the time is up.
    QStringList waitForWindows(const QString &titlePattern, int timeoutMs = 15000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        QStringList found;
        const bool appeared = QTest::qWaitFor(
            [&] {
                found = windows(titlePattern, int(qMax<qint64>(1, deadline.remainingTime())));
                return !found.isEmpty();
            },
            timeoutMs);
        return appeared ? found : QStringList();
    }

    // The visible windows whose title matches the pattern, now.
    QStringList windows(const QString &titlePattern, int timeoutMs = 10000) const
    {
        const QByteArray found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--name"), titlePattern},
                                         timeoutMs);
        return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Gives the window the keyboard, then types the text and presses the keys.
    bool typeInto(const QString &window, const QString &text, const QStringList &keys = {}) const
    {
        if (xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).isNull())
            return false;
        if (!text.isEmpty()
            && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}).isNull())
            return false;
        return keys.isEmpty() || !xdotool(QStringList{QStringLiteral("key")} + keys).isNull();
    }

    // Clicks at a point given relative to the window's top-left corner.
    bool clickAt(const QString &window, int x, int y) const
    {
        return !xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                         QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
                    .isNull();
    }

    // Presses the keys wherever the keyboard is now (an open menu, say).
    bool press(const QStringList &keys) const
    {
        return !xdotool(QStringList{QStringLiteral("key")} + keys).isNull();
    }

private:
    QProcess m_server;
    QString m_display;
};
