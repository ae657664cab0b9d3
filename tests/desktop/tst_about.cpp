/*
 * Tests the About dialog and the VersionText helpers against PyloVersion. The checks cover the
 * dialog's fixed size, its label texts, the Close button's rejected signal, and whether texts
 * supplied through a ProgramIdentity fit inside the dialog and pass ReadableWidgets. initTestCase
 * applies the program look before any dialog is built, so sizes and colours are those the desktop
 * programs use.
 */
#include "desktop/About.h"
#include "desktop/ProgramStart.h"
#include "desktop/VersionText.h"
#include "tests/support/ReadableWidgets.h"

#include "PyloVersion.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

// The About box and the toolbar show the one version of the build.
class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ProgramStart::applyLook(); }
    void aboutShowsTheVersion();
    void versionTextsComeFromTheOneVersion();
    void closeButtonCloses();
    void textsStayInsideAndCanBeRead_data();
    void textsStayInsideAndCanBeRead();
};

void TestAbout::aboutShowsTheVersion()
{
    About about;
    QCOMPARE(about.objectName(), QStringLiteral("About"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    // As wide as ever, and high enough for the texts and the Close button.
    QCOMPARE(about.width(), 370);
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(!(about.windowFlags() & Qt::WindowContextHelpButtonHint));
    // An absent label yields "<missing>", so a renamed label fails as a text mismatch rather than
    // by dereferencing null.
    auto label = [&about](const char *name) {
        auto *found = about.findChild<QLabel *>(QLatin1String(name));
        return found ? found->text() : QStringLiteral("<missing>");
    };
    QCOMPARE(label("label_version"), QStringLiteral("Version: ") + QLatin1String(PyloVersion::kText));
    QCOMPARE(label("label_title"), QStringLiteral("Pylo Kestrum\nDB Server"));
    QCOMPARE(label("label_copyrights"),
             QStringLiteral("Copyright (C) %1 Pylo. All rights reserved.").arg(PyloVersion::kCopyrightYear));
    QCOMPARE(label("label"), QStringLiteral("This App allows you to manage Pylo Kestrum user, "
                                            "centralize its data over the network."));
    QVERIFY(!about.findChild<QLabel *>(QStringLiteral("label_icon"))->pixmap().isNull());
}

void TestAbout::versionTextsComeFromTheOneVersion()
{
    const QString version = QLatin1String(PyloVersion::kText);
    // This literal pins the build's version, so a change to PyloVersion needs this test changed
    // too.
    QCOMPARE(version, QStringLiteral("1.1.0.42"));
    QCOMPARE(VersionText::full(), version);
    QCOMPARE(VersionText::toolbarLine(), QStringLiteral("V ") + version + QStringLiteral("  |  ")
                                             + VersionText::copyrightLine());
    QVERIFY(VersionText::copyrightLine().contains(QString::number(PyloVersion::kCopyrightYear)));
    QCOMPARE(VersionText::upgradeQuery(), QStringLiteral("v1.1.0"));
}

void TestAbout::closeButtonCloses()
{
    About about;
    about.show();
    auto *close = about.findChild<QPushButton *>(QStringLiteral("btnClose"));
    QVERIFY(close && close->isVisible());
    // Mnemonic ampersands are stripped first, so "&Close" also matches.
    QCOMPARE(close->text().remove(QLatin1Char('&')), QStringLiteral("Close"));
    QSignalSpy rejected(&about, &QDialog::rejected);
    close->click();
    // The click must emit rejected exactly once and leave the dialog hidden.
    QCOMPARE(rejected.size(), 1);
    QVERIFY(!about.isVisible());
}

void TestAbout::textsStayInsideAndCanBeRead_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    const ProgramIdentity manager = ProgramIdentity::managementProgram();
    // This row uses the management program's own texts; the next swaps in the controller's longer
    // ones.
    QTest::newRow("management program") << manager.aboutTitle << manager.aboutDescription;
    // The controller's longer name in one line and its own description.
    QTest::newRow("controller") << QStringLiteral("<html><head/><body><p>Pylo DB Service Controller</p></body></html>")
                                << QStringLiteral("This App allows you to control and config Pylo Kestrum DB Service.");
}

void TestAbout::textsStayInsideAndCanBeRead()
{
    QFETCH(QString, title);
    QFETCH(QString, description);
    // Only the two about texts are replaced; the rest of the identity stays the management
    // program's.
    ProgramIdentity program = ProgramIdentity::managementProgram();
    program.aboutTitle = title;
    program.aboutDescription = description;
    About about(nullptr, program);
    about.show();
    // Geometry is checked only once the window is exposed, after the layouts have run.
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QRect inside = about.rect();
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        // Labels without text, such as the icon holder, are skipped.
        if (label->text().isEmpty())
            continue;
        // mapTo gives the label's top-left corner in dialog coordinates, so labels in nested
        // layouts are measured correctly.
        const QRect placed(label->mapTo(&about, QPoint(0, 0)), label->size());
        QVERIFY2(inside.contains(placed), qPrintable(label->objectName()));
        // Nothing cut off: the wrapped text needs no more room than it has.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(label->objectName()));
        // A minimum width above the actual width means the label was squeezed below what its text
        // needs.
        QVERIFY2(label->minimumSizeHint().width() <= label->width(), qPrintable(label->objectName()));
    }
    const QStringList unreadable = ReadableWidgets::unreadable(&about);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
