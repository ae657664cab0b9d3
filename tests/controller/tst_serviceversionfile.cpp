/*
 * Checks ServiceVersionFile::read against the built program folder and against version files
 * written into temporary folders. Each data row writes raw bytes to the file named by kFileName,
 * reads the folder back and compares the result with the expected version.
 */
#include "controller/ServiceVersionFile.h"

#include "PyloVersion.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestServiceVersionFile : public QObject
{
    Q_OBJECT

private slots:
    void theBuildWritesTheOneVersionBesideTheService();
    void contents_data();
    void contents();
    void missingFileGivesNoVersion();
};

void TestServiceVersionFile::theBuildWritesTheOneVersionBesideTheService()
{
    // The test run must set PYLO_PROGRAM_DIR to the folder holding the built service. If it is
    // unset, the path becomes "/PyloDBService" and the first check fails.
    const QString folder = qEnvironmentVariable("PYLO_PROGRAM_DIR");
    QVERIFY(QFile::exists(folder + QStringLiteral("/PyloDBService")));
    QCOMPARE(ServiceVersionFile::read(folder), QLatin1String(PyloVersion::kText));
}

void TestServiceVersionFile::contents_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("version");
    // Together, the rows fix what read accepts: only the first line counts, and surrounding blanks
    // are dropped. Text not shaped like a version, such as a leading v or binary bytes, gives no
    // version.
    QTest::newRow("one line") << QByteArray("1.1.0.42\n") << "1.1.0.42";
    QTest::newRow("no line end, blanks") << QByteArray("  2.0.1 ") << "2.0.1";
    QTest::newRow("only the first line") << QByteArray("1.2.3\nrest\n") << "1.2.3";
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("not a version") << QByteArray("v1.2.3\n") << QString();
    QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01", 6) << QString();
}

void TestServiceVersionFile::contents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, version);
    QTemporaryDir dir;
    QFile file(dir.filePath(QLatin1String(ServiceVersionFile::kFileName)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QCOMPARE(ServiceVersionFile::read(dir.path()), version);
}

void TestServiceVersionFile::missingFileGivesNoVersion()
{
    QTemporaryDir dir;
    // isNull is used here because QCOMPARE treats a null QString and an empty one as equal. That
    // comparison could not tell a missing file from an empty result.
    QVERIFY(ServiceVersionFile::read(dir.path()).isNull());
}

QTEST_GUILESS_MAIN(TestServiceVersionFile)
#include "tst_serviceversionfile.moc"
