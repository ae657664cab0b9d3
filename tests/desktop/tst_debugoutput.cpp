/*
 * Runs the logging probe as a child process in a fresh temporary folder for each row and compares
 * its output, line by line, with the expected lines. The rows vary the enable_debug marker file
 * and QT_LOGGING_RULES independently, so each source of debug output is covered alone and in
 * combination.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Which lines the desktop programs write: warnings always, debug lines as
// a file "enable_debug" in the working folder and QT_LOGGING_RULES ask.
class TestDebugOutput : public QObject
{
    Q_OBJECT

private slots:
    void linesAsAsked_data()
    {
        QTest::addColumn<bool>("markerFile");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("written");
        const QString warning = QStringLiteral("probe: warning");
        const QString defaultLine = QStringLiteral("probe: default debug");
        // Lines from a category are expected with the category name in front; the uncategorised
        // debug line comes without one.
        const QString storageLine = QStringLiteral("pylo.storage: probe: storage debug");
        QTest::newRow("not asked") << false << QString() << QStringList {warning};
        QTest::newRow("enable_debug file")
            << true << QString() << QStringList {defaultLine, warning};
        QTest::newRow("default category")
            << false << QStringLiteral("default.debug=true") << QStringList {defaultLine, warning};
        QTest::newRow("one category") << false << QStringLiteral("pylo.storage.debug=true")
                                      << QStringList {storageLine, warning};
        QTest::newRow("file and a category") << true << QStringLiteral("pylo.storage.debug=true")
                                             << QStringList {defaultLine, storageLine, warning};
        // The rules outweigh the marker file: with *.debug=false no debug line appears, even
        // though enable_debug exists.
        QTest::newRow("rules turning debug off")
            << true << QStringLiteral("*.debug=false") << QStringList {warning};
    }

    void linesAsAsked()
    {
        QFETCH(bool, markerFile);
        QFETCH(QString, rules);
        QFETCH(QStringList, written);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        if (markerFile) {
            QFile marker(folder.filePath(QStringLiteral("enable_debug")));
            // The file is created empty and closed when this block ends, before the probe starts.
            // Only its existence matters.
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Logging variables inherited from the test's own environment are removed so that only the
        // row decides the output. QT_MESSAGE_PATTERN in particular would change the line format.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QT_LOGGING_CONF"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        if (!rules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.setWorkingDirectory(folder.path());
        // Qt writes these messages to standard error; merging the channels lets readAll see them
        // in the order they were written.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(PYLO_LOGGING_PROBE), {});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(probe.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, written);
    }
};

QTEST_GUILESS_MAIN(TestDebugOutput)
#include "tst_debugoutput.moc"
