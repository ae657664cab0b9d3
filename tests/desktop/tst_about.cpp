#include "desktop/About.h"
#include "desktop/VersionText.h"

#include "PyloVersion.h"

#include <QLabel>
#include <QtTest>

// The About box and the toolbar show the one version of the build.
class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void aboutShowsTheVersion();
    void versionTextsComeFromTheOneVersion();
};

void TestAbout::aboutShowsTheVersion()
{
    About about;
    QCOMPARE(about.objectName(), QStringLiteral("About"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.size(), QSize(370, 170));
    QVERIFY(!(about.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto label = [&about](const char *name) {
        auto *found = about.findChild<QLabel *>(QLatin1String(name));
        return found ? found->text() : QStringLiteral("<missing>");
    };
    QCOMPARE(label("label_version"), QStringLiteral("Version: ") + QLatin1String(PyloVersion::kText));
    QCOMPARE(label("label_title"), QStringLiteral("Pylo Kestrum\nDB Server"));
    QVERIFY(label("label_copyrights").startsWith(QStringLiteral("Copyright")));
    QCOMPARE(label("label"), QStringLiteral("This App allows you to manage Pylo Kestrum user, "
                                            "centralize its data over the network."));
    QVERIFY(!about.findChild<QLabel *>(QStringLiteral("label_icon"))->pixmap().isNull());
}

void TestAbout::versionTextsComeFromTheOneVersion()
{
    const QString version = QLatin1String(PyloVersion::kText);
    QCOMPARE(version, QStringLiteral("1.1.0.42"));
    QCOMPARE(VersionText::full(), version);
    QVERIFY(VersionText::toolbarLine().startsWith(QStringLiteral("V ") + version + QStringLiteral("  |  Copyright")));
    QCOMPARE(VersionText::upgradeQuery(), QStringLiteral("v1.1.0"));
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
