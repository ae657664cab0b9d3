/*
 * Tests the pure functions that read the command line and settings, each in-process with no
 * service or files. serviceOptionCode maps the argument right after the program name to a switch
 * code. isForegroundRun and usesSystemScope classify a run from its arguments, and
 * startTypeFromSetting turns an ini value into a start type. The data rows pin exact-match rules
 * such as case, dashes, padding and position, and identifier checks the name
 * ServiceDefinition::database gives the service.
 */
#include "service/ServiceBackend.h"
#include "service/ServiceDefinition.h"
#include "service/ServiceOptionCode.h"

#include <QtTest>

#include <vector>

class TestServiceOption : public QObject
{
    Q_OBJECT

private slots:
    void optionCode_data();
    void optionCode();
    void optionCodeFromArgv();
    void foregroundRun_data();
    void foregroundRun();
    void scope_data();
    void scope();
    void startType_data();
    void startType();
    void identifier();
};

void TestServiceOption::optionCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    // A pair's row index is its expected code, so -i/-install give 0 and -c/-command give 7; the
    // order must follow the codes.
    const char *const switches[][2] = {{"-i", "-install"},   {"-u", "-uninstall"},
                                       {"-v", "-verbose"},   {"-e", "-exec"},
                                       {"-t", "-terminate"}, {"-p", "-pause"},
                                       {"-r", "-resume"},    {"-c", "-command"},
                                       {"-h", "-help"}};
    // Nine switch pairs, both spellings of each.
    for (int code = 0; code < 9; ++code) {
        for (const char *name : switches[code])
            QTest::newRow(name) << QStringList{"prog", name} << code;
    }
    // -1 is the result for no argument and for anything that is not an exact switch spelling.
    QTest::newRow("no argument") << QStringList{"prog"} << -1;
    QTest::newRow("empty list") << QStringList{} << -1;
    QTest::newRow("upper case") << QStringList{"prog", "-I"} << -1;
    QTest::newRow("long upper case") << QStringList{"prog", "-Install"} << -1;
    QTest::newRow("double dash") << QStringList{"prog", "--install"} << -1;
    QTest::newRow("prefix") << QStringList{"prog", "-inst"} << -1;
    QTest::newRow("trailing space") << QStringList{"prog", "-i "} << -1;
    QTest::newRow("enable_debug") << QStringList{"prog", "enable_debug"} << -1;
    // Only the argument right after the program name counts: "-c 5" still gives 7, and a switch in
    // second place gives -1.
    QTest::newRow("second argument ignored") << QStringList{"prog", "-c", "5"} << 7;
    QTest::newRow("switch second") << QStringList{"prog", "x", "-i"} << -1;
}

void TestServiceOption::optionCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QCOMPARE(serviceOptionCode(arguments), code);
}

void TestServiceOption::optionCodeFromArgv()
{
    // The QByteArrays own writable buffers that outlive argv.
    std::vector<QByteArray> storage = {"prog", "-terminate"};
    char *argv[] = {storage[0].data(), storage[1].data()};
    QCOMPARE(serviceOptionCode(2, argv), int(ServiceOptionTerminate));
    // argc 1 hides the switch, so the result is ServiceOptionNone.
    QCOMPARE(serviceOptionCode(1, argv), int(ServiceOptionNone));
}

void TestServiceOption::foregroundRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("foreground");
    // Foreground only when lower-case enable_debug is the one and only argument.
    QTest::newRow("only argument") << QStringList{"prog", "enable_debug"} << true;
    QTest::newRow("no argument") << QStringList{"prog"} << false;
    QTest::newRow("second of two") << QStringList{"prog", "-e", "enable_debug"} << false;
    QTest::newRow("first of two") << QStringList{"prog", "enable_debug", "x"} << false;
    QTest::newRow("upper case") << QStringList{"prog", "ENABLE_DEBUG"} << false;
    QTest::newRow("mixed case") << QStringList{"prog", "Enable_debug"} << false;
    QTest::newRow("with dash") << QStringList{"prog", "-enable_debug"} << false;
}

void TestServiceOption::foregroundRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, foreground);
    QCOMPARE(isForegroundRun(arguments), foreground);
}

void TestServiceOption::scope_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("systemScope");
    QTest::newRow("foreground run") << QStringList{"prog", "enable_debug"} << false;
    QTest::newRow("-i") << QStringList{"prog", "-i"} << false;
    QTest::newRow("-install") << QStringList{"prog", "-install"} << false;
    // Every row is system scope except a foreground run and an install by either spelling.
    QTest::newRow("service run") << QStringList{"prog"} << true;
    QTest::newRow("-u") << QStringList{"prog", "-u"} << true;
    QTest::newRow("-e") << QStringList{"prog", "-e"} << true;
    QTest::newRow("-t") << QStringList{"prog", "-t"} << true;
    QTest::newRow("-c") << QStringList{"prog", "-c", "5"} << true;
    // enable_debug in second place or in other case does not make a foreground run, so the scope
    // stays system.
    QTest::newRow("enable_debug second") << QStringList{"prog", "-e", "enable_debug"} << true;
    QTest::newRow("enable_debug upper case") << QStringList{"prog", "Enable_Debug"} << true;
}

void TestServiceOption::scope()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, systemScope);
    QCOMPARE(usesSystemScope(arguments), systemScope);
}

void TestServiceOption::startType_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("automatic");
    // Only the exact string "Auto" is automatic; other case, padding, empty and other values are
    // not.
    QTest::newRow("Auto") << "Auto" << true;
    QTest::newRow("auto") << "auto" << false;
    QTest::newRow("AUTO") << "AUTO" << false;
    QTest::newRow("Manual") << "Manual" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("padded") << " Auto" << false;
    QTest::newRow("other") << "Disabled" << false;
}

void TestServiceOption::startType()
{
    QFETCH(QString, setting);
    QFETCH(bool, automatic);
    QCOMPARE(startTypeFromSetting(setting) == ServiceStartType::Auto, automatic);
}

void TestServiceOption::identifier()
{
    const ServiceDefinition definition = ServiceDefinition::database("/x/prog", "/var/lib/pylo");
    QCOMPARE(definition.name, QStringLiteral("Pylo Kestrum DB Service"));
    // "Pylo Kestrum DB Service" gives "pylo-kestrum-db-service", the form the daemon tests see in
    // log lines and in the run lock's file name.
    QCOMPARE(definition.identifier(), QStringLiteral("pylo-kestrum-db-service"));
}

QTEST_GUILESS_MAIN(TestServiceOption)
#include "tst_serviceoption.moc"
