#pragma once

#include "tests/app/startup/JourneyJudge.h"
#include "tests/app/startup/ProgramDriver.h"

#include "common/Messages.h"
#include "common/SimpleEnc.h"
#include "model/DevListXml.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The device lists as an administrator works them, the same in both modes:
// a "1.0" list of ten devices in two groups imported and seen on the
// device-list page with its counts; exported plain and encrypted; the
// encrypted file imported again. The user page opened right after an
// import or an export shows its list. The judge says what is stored.
namespace DeviceListJourney {

// As another program writes it: six screens in the lobby, four in the hall.
inline QByteArray tenDevicesInTwoGroups()
{
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\n<PyloVKT_DB Version=\"1.0\">\n<Groups>\n"
                     "<Group Name=\"Lobby\" Description=\"Entrance screens\"/>\n"
                     "<Group Name=\"Hall\" Description=\"Main hall\"/>\n</Groups>\n<Devices>\n";
    for (int n = 1; n <= 10; ++n)
        xml += QStringLiteral("<Device ID=\"screen-%1\" Description=\"Screen %1\" IP=\"10.1.0.%1\" Group=\"%2\" "
                              "DeviceName=\"Display %1\"/>\n")
                   .arg(n)
                   .arg(n <= 6 ? QStringLiteral("Lobby") : QStringLiteral("Hall"))
                   .toUtf8();
    return xml + "</Devices>\n</PyloVKT_DB>\n";
}

inline QString message(unsigned number)
{
    return Messages::instance()->text(number);
}

inline void click(QWidget *page, const char *button)
{
    page->findChild<QPushButton *>(QLatin1String(button))->click();
}

inline bool waitForToast(ProgramDriver &program, const std::function<bool(const QString &)> &wanted)
{
    devicelistmanage *page = program.importExportPage();
    return QTest::qWaitFor([&] { return wanted(program.toast(page)) && ProgramDriver::queueIdle(); },
                           ProgramDriver::kWait);
}

inline void importFile(ProgramDriver &program, const QString &path)
{
    program.dialogs().answerFiles({path});
    click(program.importExportPage(), "btnOpenFile");
    click(program.importExportPage(), "btnImportOk");
}

// Leaves the import and export page, opens the user page at once and
// waits for its list, then goes back to the device-list page.
inline bool userPageRightAfter(ProgramDriver &program, int users)
{
    return ProgramDriver::back(program.importExportPage()) && program.chooseMenu(QStringLiteral("Manage User"))
        && QTest::qWaitFor([&] { return program.table("tbUserList")->rowCount() == users; }, ProgramDriver::kWait)
        && ProgramDriver::back(program.userPage());
}

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void run(ProgramDriver &program, JourneyJudge &judge, const QDir &files)
{
    const int users = judge.rows().value(0) - 2;
    const int devices = int(judge.sharedAddresses().size()) + 10;
    const int groups = judge.sharedGroups() + 2;
    QFile list(files.filePath(QStringLiteral("ten.xml")));
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write(tenDevicesInTwoGroups()) > 0);
    list.close();

    QVERIFY(program.openImportExportPage());
    importFile(program, list.fileName());
    QVERIFY2(waitForToast(program, [](const QString &text) { return text == message(5); }),
             qPrintable(program.toast(program.importExportPage())));
    QCOMPARE(judge.sharedAddresses().size(), devices);
    QCOMPARE(judge.devicesIn(QStringLiteral("Lobby")), 6);
    QCOMPARE(judge.devicesIn(QStringLiteral("Hall")), 4);
    QVERIFY(userPageRightAfter(program, users));
    QVERIFY(QTest::qWaitFor([&] { return program.groupCount(QStringLiteral("All Devices")) == QString::number(devices); },
                            ProgramDriver::kWait));
    QCOMPARE(program.groupCount(QStringLiteral("Lobby")), QStringLiteral("6"));
    QCOMPARE(program.groupCount(QStringLiteral("Hall")), QStringLiteral("4"));

    const QString plain = files.filePath(QStringLiteral("plain.xml"));
    const QString encrypted = files.filePath(QStringLiteral("encrypted.xml"));
    for (const QString &path : {plain, encrypted}) {
        QVERIFY(program.openImportExportPage());
        program.importExportPage()->findChild<QCheckBox *>(QStringLiteral("cbExportEncryption"))->setChecked(path == encrypted);
        program.dialogs().answerFiles({path});
        click(program.importExportPage(), "btnExportOk");
        QVERIFY(userPageRightAfter(program, users));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).size() > 0 && ProgramDriver::queueIdle(); },
                                ProgramDriver::kWait));
    }
    const QByteArray plainContent = contentOf(plain);
    const QByteArray encryptedContent = contentOf(encrypted);
    QVERIFY(!encryptedContent.startsWith("<?xml"));
    QCOMPARE(SimpleEnc::Decrypt(encryptedContent), plainContent);
    DataObjList exported;
    QCOMPARE(devListXMLtoDataObjList(plainContent, QStringLiteral("anyone"), exported), 0);
    QStringList addresses;
    for (const pDataObj &device : DataObjTypeLists(exported).devices)
        addresses.append(device->value(DeviceData::e_ip));
    addresses.sort();
    QCOMPARE(addresses, judge.sharedAddresses());
    QCOMPARE(int(DataObjTypeLists(exported).groups.size()), groups);

    // Imported again, every record is there already and stays as it is; no
    // failure is reported.
    QVERIFY(program.openImportExportPage());
    importFile(program, encrypted);
    QVERIFY(ProgramDriver::waitIdle());
    const QString toast = program.toast(program.importExportPage());
    QVERIFY2(!toast.contains(QLatin1String("failed")) && toast != message(4) && toast != message(45)
                 && toast != message(56),
             qPrintable(toast));
    QCOMPARE(judge.sharedAddresses(), addresses);
    QCOMPARE(judge.sharedGroups(), groups);
    QCOMPARE(judge.devicesIn(QStringLiteral("Lobby")), 6);
    QVERIFY(ProgramDriver::back(program.importExportPage()));
    QVERIFY2(program.allAnswered(), qPrintable(program.unanswered().join(',')));
}

} // namespace DeviceListJourney
