#include "tests/app/DesktopSession.h"
#include "tests/app/ManagerProgramRun.h"
#include "tests/app/ServiceChildFixture.h"

#include "app/servicelink/ServiceCertificateTrust.h"
#include "common/SystemSettings.h"
#include "model/DevListXml.h"
#include "model/UserProfileParam.h"
#include "restclient/CurlReqManager.h"
#include "storage/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestRecords.h"
#include "tests/support/TextContrast.h"

#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <functional>

namespace {
const QString kPowerUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("Adm1nPass");
const QString kLoginTitle = QStringLiteral("^Login");
// The window that follows an accepted login carries the program's name.
const QString kMainTitle = QStringLiteral("^Pylo Kestrum DB Server$");
// Where the toolbar's buttons sit in the main window, which keeps its size
// on the test's screen.
const QPoint kGeneralButton(74, 93);
const QPoint kPreferenceButton(157, 93);
const QPoint kUsersBack(1073, 582);
const QPoint kDeviceListsBack(1064, 343);
const QPoint kPreferenceCancel(1064, 279);
// On the user page: Add, and the access button of the first row.
const QPoint kUsersAdd(962, 140);
const QPoint kFirstRowAccess(1073, 200);
// On the import page: the file's path and the import's Ok.
const QPoint kImportPath(608, 236);
const QPoint kImportOk(1037, 282);
// The login dialog's password field and its "Forgot Password?" button.
const QPoint kLoginPassword(320, 132);
const QPoint kForgotPassword(409, 244);
// Its page that creates the power user: the three fields, Create, and the
// OK of the question that follows.
const QPoint kNewPowerUser(340, 173);
const QPoint kNewPassword(340, 197);
const QPoint kNewPasswordAgain(340, 220);
const QPoint kCreate(378, 248);
const QPoint kQuestionOk(240, 76);
// The storage queue has delivered every result asked for.
const QByteArray kQueueDone = "defferStartSequenceAccess all done";

// Boxes around texts in the windows' pictures, whose edges lie on what
// the text stands on: the login's status line and status message, and the
// title of a floating page.
const QRect kLoginStatusLine(150, 268, 278, 24);
const QRect kLoginStatusMessage(151, 89, 276, 112);
const QRect kPageTitle(36, 124, 214, 34);
// The reset dialog's validation code, new at every opening.
const QRect kResetCode(144, 50, 186, 26);

QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }
}

// The built PyloDBServer on a real X server, worked through its windows as
// a user would: a real service behind it in service mode; in local mode
// the same folder, whose listener port the service holds. The pictures of
// its pages and dialogs it takes go into docs/, where README shows them;
// each is checked for a readable title or status line on the way.
class TestManagerDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void closingTheLoginEndsWithZero();
    void debugLinesOnlyWhenAsked();
    void statusPageSaysTheServiceIsNotRunning();
    void firstLoginCreatesThePowerUser();
    void loginOpensTheMainWindow();
    void takenListenerPortEndsWithOneAfterTheLogin();

private:
    // Starts the program (in the working folder given, else the test's) and
    // waits for its login window, ready for typing once the output holds
    // readyLine.
    QString startAndFindLogin(ManagerProgramRun &run, const QByteArray &readyLine,
                              const QString &workingFolder = QString());
    // Saves a picture of the whole screen beside the test program.
    void saveScreen(const QString &name);
    // Saves a picture of one window into docs/ (a PNG under 300 KB, for
    // README), or beside the test program, and hands it back. A picture
    // that differs from the one saved before only inside `varying` (a text
    // new at every run) leaves that one as it is.
    QImage savePicture(const QString &window, const QString &name, bool forReadme = true,
                       const QRect &varying = QRect());
    static bool sameOutside(const QImage &one, const QImage &other, const QRect &box);
    // The text in the box of the picture can be read (WCAG AA).
    static void expectReadable(const QImage &picture, const QRect &box, const char *what);
    // How a floating page is reached: the toolbar button, the keys that
    // pick its item in the button's menu, the item's name, and the line
    // that says the page has its data (empty: nothing to wait for).
    struct PageWay
    {
        QPoint button;
        QStringList menuKeys;
        QByteArray item;
        QByteArray loadedLine;
        QPoint back; // the button that leaves the page
        bool readmePicture = true; // else the picture stays beside the test
    };
    void showPage(ManagerProgramRun &run, const QString &window, const PageWay &way, const QString &picture,
                  const std::function<void()> &whileShown = {});
    // Opens a dialog with a click (or keys) in `window`, saves its picture
    // and closes it with Escape.
    void pictureOfDialog(const QString &window, const QPoint &click, const QStringList &keys,
                         const QString &title, const QString &picture, const QRect &varying = QRect());
    void importDeviceList(ManagerProgramRun &run, const QString &window);
    // Writes into the shared data as the private user, as another client.
    static void writeShared(const DataSetItemList &items);

    DesktopSession m_desktop;
    ServiceChildFixture m_service;
    QTemporaryDir m_instanceFolder;
    QTemporaryDir m_files;
};

void TestManagerDesktop::initTestCase()
{
    QVERIFY(m_instanceFolder.isValid());
    QVERIFY(m_files.isValid());
    QVERIFY(QFileInfo(ManagerProgramRun::programPath()).isExecutable());
    QVERIFY(QDir().mkpath(QStringLiteral(PYLO_DOCS_FOLDER)));
    QVERIFY2(m_desktop.start(), "Xvfb did not start");
    QVERIFY2(m_service.start(), m_service.process().output().constData());
    QVERIFY(ServiceCertificateTrust::install());
    ServiceClient system;
    QCOMPARE(system.login(QString::fromLatin1(LocalStorage::kPrivateUserName),
                          SystemSettings::privateUserPassword()),
             0);
    // The power user is created from the login dialog, as on a new installation.
    // With a description, as the user page's picture shows it.
    const pDataObj operatorUser = ServiceClient::user(QStringLiteral("op1"), kPassword, 1);
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_Description,
                     QStringLiteral("Operations desk, evening and weekend shifts"));
    operatorUser->setValueAt(UserData::e_profile, profile.toString(true));
    QCOMPARE(system.write({{DataSet::e_createUser, operatorUser}}, false), (QList<int> {0}));
    writeShared(TestRecords::sharedData({"Lobby", "Hall"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
                                        {0, 0, 1}, privateUser())
                    .all());
}

void TestManagerDesktop::writeShared(const DataSetItemList &items)
{
    ServiceClient system;
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    // Ties name their group and device, which must exist by then.
    DataSetItemList records;
    DataSetItemList ties;
    for (const DataSetItem &item : items)
        (item.data->value(Ownership::e_mapping_type).isEmpty() ? records : ties).append(item);
    for (const DataSetItemList &part : {records, ties})
        QCOMPARE(system.write(part, true), QList<int>(part.size(), 0));
}

void TestManagerDesktop::saveScreen(const QString &name)
{
    const QString screenshot = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    QFile::remove(screenshot);
    QProcess grabber;
    grabber.setProcessEnvironment(m_desktop.environment());
    grabber.start(QStringLiteral(PYLO_SCREEN_GRABBER), {screenshot});
    QVERIFY(grabber.waitForFinished(15000));
    QCOMPARE(grabber.exitCode(), 0);
    QVERIFY(QFileInfo(screenshot).size() > 0);
}

QImage TestManagerDesktop::savePicture(const QString &window, const QString &name, bool forReadme,
                                       const QRect &varying)
{
    const QString folder = forReadme ? QStringLiteral(PYLO_DOCS_FOLDER) : QCoreApplication::applicationDirPath();
    const QString picture = folder + QLatin1Char('/') + name;
    const QString taken = picture + QStringLiteral(".taken.png");
    QFile::remove(taken);
    QProcess grabber;
    grabber.setProcessEnvironment(m_desktop.environment());
    grabber.start(QStringLiteral(PYLO_SCREEN_GRABBER), {taken, window});
    if (!grabber.waitForFinished(15000) || grabber.exitCode() != 0)
        return QImage();
    const qint64 size = QFileInfo(taken).size();
    const QImage image(taken);
    if (size <= 0 || size >= 300 * 1024 || image.isNull())
        return QImage();
    if (!varying.isNull() && sameOutside(image, QImage(picture), varying))
        QFile::remove(taken);
    else if (!(QFile::remove(picture) || !QFile::exists(picture)) || !QFile::rename(taken, picture))
        return QImage();
    return image;
}

bool TestManagerDesktop::sameOutside(const QImage &one, const QImage &other, const QRect &box)
{
    if (one.size() != other.size())
        return false;
    const QImage a = one.convertToFormat(QImage::Format_RGB32);
    const QImage b = other.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!box.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                return false;
        }
    }
    return true;
}

void TestManagerDesktop::expectReadable(const QImage &picture, const QRect &box, const char *what)
{
    QVERIFY2(!picture.isNull(), what);
    const TextContrast::Reading reading = TextContrast::measureInk(picture, box);
    QVERIFY2(reading.readable(), qPrintable(QLatin1String(what) + QStringLiteral(": ") + reading.describe()));
}

void TestManagerDesktop::cleanupTestCase()
{
    CurlReqManager::shutdown();
    QCOMPARE(m_service.process().stop(), 0);
}

QString TestManagerDesktop::startAndFindLogin(ManagerProgramRun &run, const QByteArray &readyLine,
                                              const QString &workingFolder)
{
    if (!run.start(m_desktop.environment(), m_instanceFolder.path(), true, workingFolder))
        return QString();
    const QStringList found = m_desktop.waitForWindows(kLoginTitle);
    if (found.size() != 1 || !run.waitForOutput(readyLine))
        return QString();
    return found.first();
}

void TestManagerDesktop::closingTheLoginEndsWithZero()
{
    ManagerProgramRun run;
    const QString window = startAndFindLogin(run, "login::resultCallback2 retrievePowerUser");
    QVERIFY2(!window.isEmpty(), run.output().constData());
    QVERIFY(m_desktop.typeInto(window, QString(), {QStringLiteral("Escape")}));
    QCOMPARE(run.waitForExit(), 0);
    QVERIFY(run.output().contains("login exit"));
}

// Idle at its login, with the service answering its test once a second,
// the program writes no debug line unless asked to: by a file
// "enable_debug" in its working folder, or by QT_LOGGING_RULES.
void TestManagerDesktop::debugLinesOnlyWhenAsked()
{
    const QByteArray debugLine = "login::resultCallback5 connectionTest";
    {
        ManagerProgramRun quiet;
        QVERIFY(quiet.start(m_desktop.environment(), m_instanceFolder.path(), false, m_files.path()));
        QCOMPARE(m_desktop.waitForWindows(kLoginTitle).size(), 1);
        QVERIFY(!quiet.waitForOutput(debugLine, 3000));
        QVERIFY2(!quiet.output().contains("login::") && !quiet.output().contains("CurlWrapPriv"),
                 quiet.output().constData());
    }
    QFile marker(m_files.filePath(QStringLiteral("enable_debug")));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    ManagerProgramRun asked;
    QVERIFY(asked.start(m_desktop.environment(), m_instanceFolder.path(), false, m_files.path()));
    QVERIFY2(asked.waitForOutput(debugLine), asked.output().constData());
    QVERIFY(marker.remove());
}

void TestManagerDesktop::statusPageSaysTheServiceIsNotRunning()
{
    const QString ini = ConfigHandler::path(false);
    // The service's usual port when nothing holds it, so that README's
    // picture names it.
    QTcpServer probe;
    const quint16 nothingThere = probe.listen(QHostAddress::LocalHost, 8080) ? 8080 : ChildProcess::freePort();
    probe.close();
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(nothingThere));
    }
    ManagerProgramRun run;
    const QString window = startAndFindLogin(run, "login::resultCallback5 connectionTest -7");
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(m_service.port()));
    }
    QVERIFY2(!window.isEmpty(), run.output().constData());
    const QImage picture = savePicture(window, QStringLiteral("login-service-not-running.png"));
    expectReadable(picture, kLoginStatusMessage, "the status page's message");
    QVERIFY(m_desktop.typeInto(window, QString(), {QStringLiteral("Escape")}));
    QCOMPARE(run.waitForExit(), 0);
}

// A new installation: the dialog offers to create the power user, and logs
// it in once created.
void TestManagerDesktop::firstLoginCreatesThePowerUser()
{
    ManagerProgramRun run;
    const QString window = startAndFindLogin(run, "login::resultCallback2 retrievePowerUser");
    QVERIFY2(!window.isEmpty(), run.output().constData());
    QVERIFY(!savePicture(window, QStringLiteral("login-first-run.png")).isNull());
    QVERIFY(m_desktop.clickAt(window, kNewPowerUser.x(), kNewPowerUser.y()));
    QVERIFY(m_desktop.typeInto(window, kPowerUser));
    for (const QPoint &field : {kNewPassword, kNewPasswordAgain}) {
        QVERIFY(m_desktop.clickAt(window, field.x(), field.y()));
        QVERIFY(m_desktop.typeInto(window, kPassword));
    }
    QVERIFY(m_desktop.clickAt(window, kCreate.x(), kCreate.y()));
    // "Once you create the power user, you can NOT change ...": OK.
    const QStringList question = m_desktop.waitForWindows(kMainTitle);
    QCOMPARE(question.size(), 1);
    QVERIFY(m_desktop.clickAt(question.first(), kQuestionOk.x(), kQuestionOk.y()));
    QVERIFY2(run.waitForOutput("login success"), run.output().constData());
    QVERIFY(m_desktop.windows(kLoginTitle).isEmpty());
    run.signal(SIGTERM);
    run.waitForExit();
}

void TestManagerDesktop::loginOpensTheMainWindow()
{
    ManagerProgramRun run;
    // The password field is enabled once the power user has been found.
    // The import below names its file relative to the working folder.
    const QString window = startAndFindLogin(run, "login::resultCallback2 retrievePowerUser", m_files.path());
    QVERIFY2(!window.isEmpty(), run.output().constData());
    QVERIFY(!savePicture(window, QStringLiteral("login.png")).isNull());
    pictureOfDialog(window, kForgotPassword, {}, QStringLiteral("^Reset Password"),
                    QStringLiteral("reset-password.png"), kResetCode);

    // A wrong password first: the status line says so, readably.
    QVERIFY(m_desktop.clickAt(window, kLoginPassword.x(), kLoginPassword.y()));
    QVERIFY(m_desktop.typeInto(window, QStringLiteral("Wr0ngPass"), {QStringLiteral("Return")}));
    QVERIFY2(run.waitForOutput("login::resultCallback -8"), run.output().constData());
    expectReadable(savePicture(window, QStringLiteral("managerdesktop-wrong-password.png"), false),
                   kLoginStatusLine, "the login's status line");
    QVERIFY(m_desktop.clickAt(window, kLoginPassword.x(), kLoginPassword.y()));
    QVERIFY(m_desktop.typeInto(window, QString(), {QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
    QVERIFY(m_desktop.typeInto(window, kPassword, {QStringLiteral("Return")}));
    QVERIFY2(run.waitForOutput("login success"), run.output().constData());
    QCOMPARE(m_desktop.waitForWindows(kMainTitle).size(), 1);
    QVERIFY(m_desktop.windows(kLoginTitle).isEmpty());
    saveScreen(QStringLiteral("managerdesktop-after-login.png"));

    // The device-list page shows the shared data, and what another client
    // writes next without anyone asking for it.
    QVERIFY2(run.waitForOutput("devicelistmanager::loadAll groups 2 devices 3"), run.output().constData());
    const QStringList main = m_desktop.windows(kMainTitle);
    QCOMPARE(main.size(), 1);
    QVERIFY(!savePicture(main.first(), QStringLiteral("device-list.png")).isNull());
    writeShared(TestRecords::sharedData({"Roof"}, {"10.0.0.4"}, {0}, privateUser()).all());
    QVERIFY2(run.waitForOutput("devicelistmanager::loadAll groups 3 devices 4"), run.output().constData());
    saveScreen(QStringLiteral("managerdesktop-devicelist-updated.png"));
    pictureOfDialog(main.first(), QPoint(), {QStringLiteral("F1")}, QStringLiteral("^About$"),
                    QStringLiteral("about.png"));

    // Each floating page, opened from the toolbar and left through its
    // Back (the preference page: Cancel) button.
    const QStringList firstItem{QStringLiteral("Down"), QStringLiteral("Return")};
    const QStringList secondItem{QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")};
    showPage(run, main.first(), {kGeneralButton, firstItem, "Manage User", "usermanage::loadUsers shown 1", kUsersBack},
             QStringLiteral("users.png"), [&] {
                 pictureOfDialog(main.first(), kUsersAdd, {}, QStringLiteral("^Create User$"),
                                 QStringLiteral("create-user.png"));
                 pictureOfDialog(main.first(), kFirstRowAccess, {}, QStringLiteral("^Access Control - op1"),
                                 QStringLiteral("access-control.png"));
             });
    if (QTest::currentTestFailed())
        return;
    // README shows this page with an import done (importDeviceList).
    showPage(run, main.first(),
             {kGeneralButton, secondItem, "Manage Device List", kQueueDone, kDeviceListsBack, false},
             QStringLiteral("managerdesktop-import-export.png"), [&] { importDeviceList(run, main.first()); });
    if (QTest::currentTestFailed())
        return;
    showPage(run, main.first(), {kPreferenceButton, {}, "Preference", QByteArray(), kPreferenceCancel},
             QStringLiteral("preference.png"));
    QVERIFY(run.isRunning());
}

void TestManagerDesktop::showPage(ManagerProgramRun &run, const QString &window, const PageWay &way,
                                  const QString &picture, const std::function<void()> &whileShown)
{
    const qsizetype opened = run.output().size();
    QVERIFY(m_desktop.clickAt(window, way.button.x(), way.button.y()));
    QVERIFY(way.menuKeys.isEmpty() || m_desktop.press(way.menuKeys));
    QVERIFY2(run.waitForOutput("mainwindow::onToolbarMenuItemSelected \"" + way.item + '"', 15000, opened),
             run.output().mid(opened).constData());
    QVERIFY2(way.loadedLine.isEmpty() || run.waitForOutput(way.loadedLine, 15000, opened),
             run.output().mid(opened).constData());
    expectReadable(savePicture(window, picture, way.readmePicture), kPageTitle, way.item.constData());
    if (whileShown)
        whileShown();
    if (QTest::currentTestFailed())
        return;

    const qsizetype left = run.output().size();
    QVERIFY(m_desktop.clickAt(window, way.back.x(), way.back.y()));
    // The device-list page loads again once the page has gone. A failure
    // names the page and shows all the program said since it was opened.
    QVERIFY2(run.waitForOutput("devicelistmanager::loadAll", 15000, left),
             (way.item + " left, no load since:\n" + run.output().mid(opened)).constData());
}

void TestManagerDesktop::pictureOfDialog(const QString &window, const QPoint &click, const QStringList &keys,
                                         const QString &title, const QString &picture, const QRect &varying)
{
    if (!keys.isEmpty())
        QVERIFY(m_desktop.typeInto(window, QString(), keys));
    else
        QVERIFY(m_desktop.clickAt(window, click.x(), click.y()));
    const QStringList dialog = m_desktop.waitForWindows(title);
    QCOMPARE(dialog.size(), 1);
    QVERIFY2(!savePicture(dialog.first(), picture, true, varying).isNull(), qPrintable(picture));
    QVERIFY(m_desktop.typeInto(dialog.first(), QString(), {QStringLiteral("Escape")}));
    QVERIFY(QTest::qWaitFor([&] { return m_desktop.windows(title).isEmpty(); }, 15000));
}

// A device list typed in by its path and imported: the status line shows
// the import's verdict, readably. Its picture is README's of the page.
void TestManagerDesktop::importDeviceList(ManagerProgramRun &run, const QString &window)
{
    DataObjList records;
    for (const QString &ip : {QStringLiteral("10.0.1.1"), QStringLiteral("10.0.1.2")})
        records.append(TestRecords::device(ip, privateUser()));
    QByteArray xml;
    QCOMPARE(dataObjListToDevListXML(records, xml), 0);
    const QString path = QStringLiteral("devices.xml");
    QFile file(m_files.filePath(path));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size());
    file.close();

    const qsizetype started = run.output().size();
    QVERIFY(m_desktop.clickAt(window, kImportPath.x(), kImportPath.y()));
    QVERIFY(m_desktop.typeInto(window, path));
    QVERIFY(m_desktop.clickAt(window, kImportOk.x(), kImportOk.y()));
    QVERIFY2(run.waitForOutput("AsyncWriteDelegate verdict \"Added: 2 devices.\"", 15000, started),
             run.output().mid(started).constData());
    const QImage picture = savePicture(window, QStringLiteral("import-export.png"));
    // The status line stands left of Back, on the page's panel.
    expectReadable(picture, QRect(QPoint(36, kDeviceListsBack.y() - 18), QPoint(900, kDeviceListsBack.y() + 14)),
                   "the import's status line");
}

void TestManagerDesktop::takenListenerPortEndsWithOneAfterTheLogin()
{
    {
        QSettings ini(ConfigHandler::path(false), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("False"));
    }
    ManagerProgramRun run;
    // In local mode the name is locked and the password field has the
    // keyboard as soon as the dialog shows.
    const QString window = startAndFindLogin(run, "Load Users from PyloUser Table");
    QVERIFY2(!window.isEmpty(), run.output().constData());
    QVERIFY(m_desktop.typeInto(window, kPassword, {QStringLiteral("Return")}));
    const QByteArray portText = QByteArray::number(m_service.port());
    QVERIFY2(run.waitForOutput("cannot listen on port " + portText), run.output().constData());
    // The message box shows over the main window, under the same title;
    // Return answers it.
    QStringList shown;
    QVERIFY(QTest::qWaitFor([&] {
        shown = m_desktop.windows(kMainTitle);
        return shown.size() >= 2;
    }, 15000));
    for (const QString &candidate : shown) {
        if (!run.isRunning())
            break;
        m_desktop.typeInto(candidate, QString(), {QStringLiteral("Return")});
        run.waitForExit(2000);
    }
    QCOMPARE(run.waitForExit(), 1);
}

QTEST_MAIN(TestManagerDesktop)
#include "tst_managerdesktop.moc"
