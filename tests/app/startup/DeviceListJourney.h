#pragma once

#include "tests/app/startup/JourneyJudge.h"
#include "tests/app/startup/ProgramDriver.h"

#include "common/SimpleEnc.h"
#include "desktop/ToastDelegate.h"
#include "model/DataSetXml.h"
#include "model/DevListXml.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The device lists as an administrator works them, the same in both modes:
// a "1.0" list of ten devices in two groups imported, imported again, and
// seen on the device-list page with its counts; exported plain and
// encrypted; the encrypted file imported again; a data set of which storage
// refuses a part. Each import ends in one verdict, the same text in both
// modes, that stays on the status line. The user page opened right after
// an import or an export shows its list. The judge says what is stored.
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

// A data set of one new device and its membership in a group nobody made.
inline QByteArray deviceInAMissingGroup()
{
    auto device = QSharedPointer<DeviceData>::create();
    device->setValue(DeviceData::e_ip, QStringLiteral("10.1.9.1"));
    device->setValue(DeviceData::e_device_id, QStringLiteral("screen-stray"));
    device->setValue(DeviceData::e_device_name, QStringLiteral("Stray display"));
    auto tie = QSharedPointer<Ownership>::create();
    tie->setValue(Ownership::e_owner_tag, QStringLiteral("Nowhere"));
    tie->setValue(Ownership::e_member_tag, QStringLiteral("10.1.9.1"));
    tie->setValue(Ownership::e_mapping_type, QString::number(Ownership::kGroupDeviceMapping));
    QByteArray xml;
    return dataObjListToDataObjXML(DataObjList{device, tie}, nullptr, xml) == 0 ? xml : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return !content.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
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

// Waits for the import's verdict and checks that it stays: no clearing is
// pending on the status line.
inline bool waitForVerdict(ProgramDriver &program, const QString &verdict)
{
    const bool shown = waitForToast(program, [&](const QString &text) { return text == verdict; });
    if (!shown)
        qWarning() << "status line:" << program.toast(program.importExportPage()) << "wanted:" << verdict;
    return shown && !program.importExportPage()->toast()->timer.isActive();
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
    const QString list = files.filePath(QStringLiteral("ten.xml"));
    QVERIFY(writeFile(list, tenDevicesInTwoGroups()));
    QVERIFY(writeFile(files.filePath(QStringLiteral("partly.xml")), deviceInAMissingGroup()));

    QVERIFY(program.openImportExportPage());
    importFile(program, list);
    QVERIFY(waitForVerdict(program, QStringLiteral("Added: 10 devices, 2 groups, 10 memberships.")));
    QCOMPARE(judge.sharedAddresses().size(), devices);
    QCOMPARE(judge.devicesIn(QStringLiteral("Lobby")), 6);
    QCOMPARE(judge.devicesIn(QStringLiteral("Hall")), 4);
    // The same file again: storage keeps every record as it is, and says so.
    importFile(program, list);
    QVERIFY(waitForVerdict(program,
                           QStringLiteral("Already existed, left unchanged: 10 devices, 2 groups, 10 memberships.")));
    QCOMPARE(judge.sharedAddresses().size(), devices);
    QCOMPARE(judge.sharedGroups(), groups);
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

    // Imported again, every record is there already and stays as it is.
    const int memberships = int(DataObjTypeLists(exported).ownerships.size());
    QVERIFY(memberships >= 10);
    QVERIFY(program.openImportExportPage());
    importFile(program, encrypted);
    QVERIFY(waitForVerdict(program, QStringLiteral("Already existed, left unchanged: %1 devices, %2 groups, "
                                                   "%3 memberships.")
                                        .arg(devices)
                                        .arg(groups)
                                        .arg(memberships)));
    QCOMPARE(judge.sharedAddresses(), addresses);
    QCOMPARE(judge.sharedGroups(), groups);
    QCOMPARE(judge.devicesIn(QStringLiteral("Lobby")), 6);

    // A data set with a membership in a group that does not exist: the
    // device is added, the membership refused with its reason.
    importFile(program, files.filePath(QStringLiteral("partly.xml")));
    QVERIFY(waitForVerdict(
        program, QStringLiteral("Failed: 1 membership (first reason: the group \"Nowhere\" does "
                                "not exist, add it to the file). Added: 1 device.")));
    QVERIFY(judge.sharedAddresses().contains(QStringLiteral("10.1.9.1")));
    QCOMPARE(judge.devicesIn(QStringLiteral("Nowhere")), 0);
    QCOMPARE(judge.sharedGroups(), groups);
    QVERIFY(ProgramDriver::back(program.importExportPage()));
    QVERIFY2(program.allAnswered(), qPrintable(program.unanswered().join(',')));
}

} // namespace DeviceListJourney
