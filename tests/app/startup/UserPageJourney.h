#pragma once

#include "tests/app/startup/JourneyJudge.h"
#include "tests/app/startup/ProgramDriver.h"

#include "common/Messages.h"
#include "common/SystemSettings.h"
#include "tests/support/TestRecords.h"

#include <QtTest>

#include <tuple>

// The user page as an administrator works it, the same in both modes; the
// judge, not the table, says what was stored. Needs the shared group
// "Archive" and directory support (EnableAdCert "True").
namespace UserPageJourney {

// A directory group's GUID in the dashed form directories show, and the
// same GUID as the directory login writes it: its bytes in the order the
// directory sends them.
inline const QString kGuidDashed = QStringLiteral("76543210-ba98-fedc-0123-456789abcdef");
inline const QString kGuid = QStringLiteral("1032547698BADCFE0123456789ABCDEF");

inline QString message(unsigned number)
{
    return Messages::instance()->text(number);
}

inline void clickPageButton(usermanage *page, const char *name)
{
    page->findChild<QPushButton *>(QLatin1String(name))->click();
}

// Accounts of both classes the page offers, each logging in with its
// password.
inline void addLocalUsers(ProgramDriver &program, JourneyJudge &judge)
{
    program.answerNext(ProgramDriver::newLocalUser(QStringLiteral("ann"), QStringLiteral("Ann1Passw"),
                                                   QStringLiteral("Front desk"), 0));
    clickPageButton(program.userPage(), "btnAdd");
    program.answerNext(ProgramDriver::newLocalUser(QStringLiteral("gus"), QStringLiteral("Gus1Passw"),
                                                   QStringLiteral("Visitor"), 1));
    clickPageButton(program.userPage(), "btnAdd");
    QVERIFY(ProgramDriver::waitIdle());
    QCOMPARE(judge.userValue(QStringLiteral("ann"), UserData::e_user_class), QStringLiteral("0"));
    QCOMPARE(judge.userValue(QStringLiteral("gus"), UserData::e_user_class), QStringLiteral("2"));
    QCOMPARE(judge.userValue(QStringLiteral("gus"), UserData::e_login_info), QStringLiteral("Local User"));
    QCOMPARE(judge.logIn(QStringLiteral("ann"), QStringLiteral("Ann1Passw")), 0);
    QCOMPARE(judge.logIn(QStringLiteral("gus"), QStringLiteral("Gus1Passw")), 0);
    QCOMPARE(program.userCell(QStringLiteral("gus"), usermanage::kColumnAuthority), message(88));
}

// Down and back up in place, each time with a new password that then logs
// in; the old one no longer does.
inline void changeClassesInPlace(ProgramDriver &program, JourneyJudge &judge)
{
    const QList<std::tuple<QString, QString, QString, QString>> changes{
        {QStringLiteral("ann"), message(88), QStringLiteral("2"), QStringLiteral("Ann2Passw")},
        {QStringLiteral("ann"), message(87), QStringLiteral("0"), QStringLiteral("Ann3Passw")},
        {QStringLiteral("gus"), message(87), QStringLiteral("0"), QStringLiteral("Gus2Passw")}};
    for (const auto &[name, classText, storedClass, password] : changes) {
        program.answerNext(ProgramDriver::newPassword(password));
        QVERIFY(program.chooseClassInPlace(name, classText));
        QVERIFY(ProgramDriver::waitIdle());
        QCOMPARE(judge.userValue(name, UserData::e_user_class), storedClass);
        QCOMPARE(judge.logIn(name, password), 0);
        QCOMPARE(program.userCell(name, usermanage::kColumnAuthority), classText);
        const QString toast = program.toast(program.userPage());
        QVERIFY2(toast != message(45) && toast != message(56), qPrintable(toast));
    }
    QCOMPARE(judge.logIn(QStringLiteral("ann"), QStringLiteral("Ann1Passw")), -8);
}

inline void editDescriptionAndVisibility(ProgramDriver &program, JourneyJudge &judge)
{
    QVERIFY(program.typeDescriptionInPlace(QStringLiteral("ann"), QStringLiteral("Back desk")));
    QVERIFY(ProgramDriver::waitIdle());
    QCOMPARE(judge.description(QStringLiteral("ann")), QStringLiteral("Back desk"));
    QCOMPARE(judge.userValue(QStringLiteral("ann"), UserData::e_user_class), QStringLiteral("0"));
    QCOMPARE(judge.logIn(QStringLiteral("ann"), QStringLiteral("Ann3Passw")), 0);

    program.answerNext(ProgramDriver::hideGroups({QStringLiteral("Archive")}));
    QVERIFY(program.clickRowButton(QStringLiteral("ann"), "btnOtherSetting"));
    QVERIFY(ProgramDriver::waitIdle());
    QVERIFY(!judge.sharedGroupDn(QStringLiteral("Archive")).isEmpty());
    QCOMPARE(judge.hiddenGroups(QStringLiteral("ann")), judge.sharedGroupDn(QStringLiteral("Archive")));
    QCOMPARE(judge.description(QStringLiteral("ann")), QStringLiteral("Back desk"));
}

inline void addDirectoryGroup(ProgramDriver &program, JourneyJudge &judge)
{
    program.answerNext(ProgramDriver::newDirectoryGroup(kGuidDashed, QStringLiteral("Directory staff"), 1));
    clickPageButton(program.userPage(), "btnAddGroup");
    QVERIFY(ProgramDriver::waitIdle());
    QCOMPARE(judge.userValue(kGuid, UserData::e_login_info), QStringLiteral("AD Group"));
    QCOMPARE(judge.userValue(kGuid, UserData::e_user_class), QStringLiteral("2"));
    QCOMPARE(judge.logIn(kGuid, SystemSettings::directoryUserPassword()), 0);
    QVERIFY(program.userRow(kGuid) >= 0);
}

// A user with data of its own is deleted: the user and its data go, and
// nothing else.
inline void deleteUserWithData(ProgramDriver &program, JourneyJudge &judge)
{
    const UserCredentialPair ann{QStringLiteral("ann"), QStringLiteral("Ann3Passw")};
    QCOMPARE(judge.writeOwn(ann, {{DataSet::e_write, TestRecords::group(QStringLiteral("Ann's desk"), ann.userName)},
                                  {DataSet::e_write, TestRecords::device(QStringLiteral("10.9.0.1"), ann.userName)}}),
             (QList<int>{0, 0}));
    QCOMPARE(judge.writeOwn(ann, {{DataSet::e_write, TestRecords::tieByTags("Ann's desk", "10.9.0.1", ann.userName)}}),
             QList<int>{0});
    QCOMPARE(judge.owned(ann.userName), 3);
    // One user, and one group, device and ownership of its own.
    QList<int> expected = judge.rows();
    for (int &rows : expected)
        --rows;

    program.checkRow(ann.userName);
    program.dialogs().answerBoxes({QMessageBox::Yes});
    clickPageButton(program.userPage(), "btnRemove");
    QVERIFY(ProgramDriver::waitIdle());
    QVERIFY(judge.userValue(ann.userName, UserData::e_user_name).isNull());
    QCOMPARE(judge.owned(ann.userName), 0);
    QCOMPARE(judge.rows(), expected);
    // The page reads the list again once the delete is answered; in service
    // mode that read may be queued only after the queue was seen idle.
    QTRY_COMPARE_WITH_TIMEOUT(program.userRow(ann.userName), -1, 10000);
    QCOMPARE(judge.userValue(QStringLiteral("gus"), UserData::e_user_name), QStringLiteral("gus"));
    const QString toast = program.toast(program.userPage());
    QVERIFY2(!toast.contains(QLatin1String("Delete User failed")), qPrintable(toast));
}

// The whole journey, from opening the page to leaving it.
inline void run(ProgramDriver &program, JourneyJudge &judge)
{
    QVERIFY(program.openUserPage());
    for (const auto &step : {addLocalUsers, changeClassesInPlace, editDescriptionAndVisibility, addDirectoryGroup,
                             deleteUserWithData}) {
        step(program, judge);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(ProgramDriver::back(program.userPage()));
    QVERIFY2(program.allAnswered(), qPrintable(program.unanswered().join(',')));
}

} // namespace UserPageJourney
