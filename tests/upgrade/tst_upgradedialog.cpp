/*
 * Qt Test cases that drive UpgradeDialog through its views by clicking its named child widgets and
 * watching its download, install and cancel signals with spies. init builds a fresh dialog for
 * each test, gives it offer data, attaches the spies and waits until the dialog is shown; cleanup
 * removes the spies before the dialog. Tests reach a view by clicking actionButton and calling
 * showDownloaded in the order the controller would: actionState is 0 at the offer, 1 while
 * downloading and once downloaded, and 2 at the install confirmation. MessageBoxAnswerer answers
 * any box the dialog opens and records its texts and icons, so the paths that ask before closing
 * run without a user.
 */
#include "tests/support/MessageBoxAnswerer.h"
#include "upgrade/UpgradeDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestUpgradeDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void offerView();
    void downloadClickShowsDownloadView();
    void progress_data();
    void progress();
    void downloadedThenConfirmThenInstall();
    void closingDuringDownloadAsks_data();
    void closingDuringDownloadAsks();
    void cancelOutsideDownloadClosesAtOnce_data();
    void cancelOutsideDownloadClosesAtOnce();
    void showMsgAnsweredEmitsCancel();

private:
    // Finds a widget of the dialog by its objectName; findChild gives null when the name or type
    // does not match, so renaming a widget in the dialog makes the test that uses it crash.
    template <typename T> T *child(const char *name) const
    {
        return m_dialog->findChild<T *>(QLatin1String(name));
    }
    // Clicks Download, which emits download once, then reports the saved file as the controller
    // would; the dialog is left at actionState 1 with its action button enabled.
    void _toDownloaded();

    // Each spy is made after setVersionInfo in init, so its count holds only signals emitted by
    // the test body.
    std::unique_ptr<UpgradeDialog> m_dialog;
    std::unique_ptr<QSignalSpy> m_download;
    std::unique_ptr<QSignalSpy> m_install;
    std::unique_ptr<QSignalSpy> m_cancel;
};

void TestUpgradeDialog::init()
{
    m_dialog = std::make_unique<UpgradeDialog>();
    // The app size of 0 gives no offered size; the progress rows that need one call setVersionInfo
    // again with their own size.
    m_dialog->setVersionInfo(7, QStringLiteral("v2.0.0"), QStringLiteral("PyloSetup.exe"), 0);
    m_download = std::make_unique<QSignalSpy>(m_dialog.get(), &UpgradeDialog::download);
    m_install = std::make_unique<QSignalSpy>(m_dialog.get(), &UpgradeDialog::install);
    m_cancel = std::make_unique<QSignalSpy>(m_dialog.get(), &UpgradeDialog::cancel);
    m_dialog->show();
    // The visibility checks and the Escape key click need a window that is really shown, not only
    // marked visible.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
}

void TestUpgradeDialog::cleanup()
{
    // The spies are attached to the dialog, so they go before it.
    m_download.reset();
    m_install.reset();
    m_cancel.reset();
    m_dialog.reset();
}

void TestUpgradeDialog::_toDownloaded()
{
    child<QPushButton>("actionButton")->click();
    m_dialog->showDownloaded();
}

void TestUpgradeDialog::offerView()
{
    QCOMPARE(m_dialog->size(), QSize(420, 144));
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Upgrade"));
    QCOMPARE(m_dialog->actionState(), 0);
    QCOMPARE(child<QLabel>("messageLabel")->text(),
             QStringLiteral("A newer version of Pylo Kestrum DB Server is available:"));
    QCOMPARE(child<QLabel>("versionLabel")->text(), QStringLiteral("v2.0.0"));
    QVERIFY(child<QLabel>("versionLabel")->isVisible());
    QVERIFY(!child<QProgressBar>("progressbar")->isVisible());
    QVERIFY(!child<QLabel>("progressLabel")->isVisible());
    QCOMPARE(child<QPushButton>("actionButton")->text(), QStringLiteral("Download"));
    QVERIFY(child<QPushButton>("actionButton")->isEnabled());
    QCOMPARE(child<QPushButton>("cancelButton")->text(), QStringLiteral("Cancel"));
    QVERIFY(!child<QLabel>("label_image")->pixmap().isNull());
}

void TestUpgradeDialog::downloadClickShowsDownloadView()
{
    // The offer image is kept to show that the download view puts a different image in the same
    // label.
    const QPixmap offerImage = child<QLabel>("label_image")->pixmap();
    child<QPushButton>("actionButton")->click();

    QCOMPARE(m_download->count(), 1);
    QCOMPARE(m_dialog->actionState(), 1);
    QCOMPARE(child<QLabel>("messageLabel")->text(), QStringLiteral("Downloading : PyloSetup.exe"));
    QCOMPARE(child<QPushButton>("actionButton")->text(), QStringLiteral("Install"));
    QVERIFY(!child<QPushButton>("actionButton")->isEnabled());
    QVERIFY(!child<QLabel>("versionLabel")->isVisible());
    QVERIFY(child<QProgressBar>("progressbar")->isVisible());
    QVERIFY(child<QLabel>("progressLabel")->isVisible());
    // Busy until the first progress report.
    QCOMPARE(child<QProgressBar>("progressbar")->maximum(), 0);
    // Both pixmaps are turned into images so that their pixels are compared.
    QVERIFY(child<QLabel>("label_image")->pixmap().toImage() != offerImage.toImage());
    // A disabled button cannot go on to the confirmation.
    child<QPushButton>("actionButton")->click();
    QCOMPARE(m_dialog->actionState(), 1);
}

void TestUpgradeDialog::progress_data()
{
    QTest::addColumn<qint64>("appSize");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("busy");

    // One GiB is 1073741824 bytes; 3 and 4 GiB are past the range of int, so the dialog must scale
    // these values before they reach the bar.
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("half") << qint64(0) << qint64(512) << qint64(1024)
                          << QStringLiteral("50%  (512 / 1024)") << false;
    // The offered size replaces the reply's total in the label, while the percentage still comes
    // from the reply: 512 of 1024 is 50%, shown as "512 / 2048".
    QTest::newRow("offered size shown") << qint64(2048) << qint64(512) << qint64(1024)
                                        << QStringLiteral("50%  (512 / 2048)") << false;
    QTest::newRow("nothing yet") << qint64(0) << qint64(0) << qint64(0) << QString() << true;
    QTest::newRow("above 2 GiB") << qint64(0) << 3 * gib << 4 * gib
                                 << QStringLiteral("75%  (3221225472 / 4294967296)") << false;
    // With no total and no offered size, the bar stays busy and the label gives only the received
    // byte count.
    QTest::newRow("unknown total") << qint64(0) << qint64(512) << qint64(-1)
                                   << QStringLiteral("512") << true;
    // With no total, the offered size serves as one: 256 of 1024 gives 25%.
    QTest::newRow("unknown total, offered size") << qint64(1024) << qint64(256) << qint64(-1)
                                                 << QStringLiteral("25%  (256 / 1024)") << false;
    QTest::newRow("complete") << qint64(0) << qint64(1000) << qint64(1000)
                              << QStringLiteral("100%  (1000 / 1000)") << false;
}

void TestUpgradeDialog::progress()
{
    QFETCH(qint64, appSize);
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, label);
    QFETCH(bool, busy);

    m_dialog->setVersionInfo(7, QStringLiteral("v2.0.0"), QStringLiteral("PyloSetup.exe"), appSize);
    child<QPushButton>("actionButton")->click();
    // The slot is called by name, as the controller's queued updateProgress signal would reach it.
    QMetaObject::invokeMethod(m_dialog.get(), "updateProgress", Q_ARG(qint64, received),
                              Q_ARG(qint64, total));

    auto *bar = child<QProgressBar>("progressbar");
    QCOMPARE(child<QLabel>("progressLabel")->text(), label);
    QCOMPARE(bar->maximum() == 0, busy);
    // Compares percentages rather than raw values, because the bar's range may be scaled: in the 3
    // of 4 GiB row, (value - minimum) * 100 / (maximum - minimum) must come to 75.
    if (!busy && received > 0 && total > 0)
        QCOMPARE((bar->value() - bar->minimum()) * 100 / (bar->maximum() - bar->minimum()),
                 int(received * 100 / total));
}

void TestUpgradeDialog::downloadedThenConfirmThenInstall()
{
    _toDownloaded();
    auto *action = child<QPushButton>("actionButton");
    QCOMPARE(child<QLabel>("messageLabel")->text(),
             QStringLiteral("PyloSetup.exe is downloaded. Click on Install to install this new software."));
    QVERIFY(action->isEnabled());
    // Once downloaded, Install is the default button, so Enter starts the confirmation and does
    // not cancel.
    QVERIFY(action->isDefault());
    QVERIFY(!child<QPushButton>("cancelButton")->isDefault());
    QCOMPARE(m_dialog->actionState(), 1);

    action->click();
    QCOMPARE(m_dialog->actionState(), 2);
    QCOMPARE(child<QLabel>("messageLabel")->text(),
             QStringLiteral("Installation will stop your current server. Do you want to continue?"));
    QCOMPARE(action->text(), QStringLiteral("Continue"));
    QVERIFY(!child<QProgressBar>("progressbar")->isVisible());
    QVERIFY(!child<QLabel>("progressLabel")->isVisible());

    // The confirmation click must install without a box; answerer.count() proves that no box was
    // shown.
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    action->click();
    QCOMPARE(m_install->count(), 1);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(m_cancel->count(), 0);
}

void TestUpgradeDialog::closingDuringDownloadAsks_data()
{
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");

    // The rows are 2 views times 3 ways of closing times 2 answers, 12 rows in all.
    for (bool downloaded : {false, true}) {
        const char *view = downloaded ? "downloaded" : "downloading";
        for (const char *how : {"cancel button", "close", "escape"}) {
            QTest::addRow("%s, %s, OK", view, how)
                << downloaded << QString::fromLatin1(how) << int(QMessageBox::Ok);
            QTest::addRow("%s, %s, Cancel", view, how)
                << downloaded << QString::fromLatin1(how) << int(QMessageBox::Cancel);
        }
    }
}

void TestUpgradeDialog::closingDuringDownloadAsks()
{
    QFETCH(bool, downloaded);
    QFETCH(QString, how);
    QFETCH(int, answer);

    child<QPushButton>("actionButton")->click();
    if (downloaded)
        m_dialog->showDownloaded();
    // Kept so the Cancel answer can show that the view was left as it was.
    const QString message = child<QLabel>("messageLabel")->text();

    // The answer is stored as an int in the data table and cast back to the button type here.
    MessageBoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
    if (how == QLatin1String("cancel button"))
        child<QPushButton>("cancelButton")->click();
    else if (how == QLatin1String("close"))
        m_dialog->close();
    else
        QTest::keyClick(m_dialog.get(), Qt::Key_Escape);

    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.texts().first(),
             QStringLiteral("Are you sure you want to abort the software upgrade?"));
    QCOMPARE(answerer.icons().first(), QMessageBox::Question);
    // With OK, cancel is emitted once and the dialog closes; with Cancel, the dialog stays open at
    // actionState 1 with the same message.
    if (answer == QMessageBox::Ok) {
        QCOMPARE(m_cancel->count(), 1);
        QVERIFY(!m_dialog->isVisible());
    } else {
        QCOMPARE(m_cancel->count(), 0);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_dialog->actionState(), 1);
        QCOMPARE(child<QLabel>("messageLabel")->text(), message);
    }
}

void TestUpgradeDialog::cancelOutsideDownloadClosesAtOnce_data()
{
    QTest::addColumn<int>("clicksBefore");
    // 0 clicks leaves the offer view. With 2 clicks, the first starts the download, showDownloaded
    // follows, and the second click reaches the confirmation at actionState 2.
    QTest::newRow("offer") << 0;
    QTest::newRow("confirmation") << 2;
}

void TestUpgradeDialog::cancelOutsideDownloadClosesAtOnce()
{
    QFETCH(int, clicksBefore);

    for (int click = 0; click < clicksBefore; ++click) {
        child<QPushButton>("actionButton")->click();
        if (click == 0)
            m_dialog->showDownloaded();
    }
    // The setup clicks emitted download; clearing the spy lets the check below cover only the
    // cancel click.
    m_download->clear();
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    // Outside a download, cancelling closes without asking and without emitting cancel; the
    // answerer stays unused.
    child<QPushButton>("cancelButton")->click();

    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(m_download->count(), 0);
    QCOMPARE(m_install->count(), 0);
    QCOMPARE(m_cancel->count(), 0);
}

void TestUpgradeDialog::showMsgAnsweredEmitsCancel()
{
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    // showMsg shows an information box with the given text and emits cancel once it is answered.
    m_dialog->showMsg(QStringLiteral("Install it by hand."));
    QCOMPARE(answerer.texts(), QStringList({QStringLiteral("Install it by hand.")}));
    QCOMPARE(answerer.icons().first(), QMessageBox::Information);
    QCOMPARE(m_cancel->count(), 1);
}

QTEST_MAIN(TestUpgradeDialog)
#include "tst_upgradedialog.moc"
