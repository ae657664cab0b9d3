/*
 * Exercises DBConfigWidget through loadConfig, values, setEditable and the onConfigChanged signal.
 * Each row loads a map of ConfigHandlerKey values to texts, then checks the controls, the stored
 * values and the reports. A QSignalSpy records the reports, and reportsOf flattens them into
 * key/text pairs. Most spies are attached after the first loadConfig, so only the step under test
 * is counted. The child helper finds controls by object name, so renaming a control in the form
 * breaks these tests.
 */
#include "common/ConfigHandlerKey.h"
#include "controller/DBConfigWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using Config = QMap<int, QString>;
using Reports = QList<QPair<int, QString>>;
// Lets QTest data columns and QFETCH carry Config values.
Q_DECLARE_METATYPE(Config)

namespace {
// Short names for the ConfigHandlerKey values these tests use as map keys.
constexpr int enableAd = ConfigHandlerKey::EnableAdCert;
constexpr int adPort = ConfigHandlerKey::AdServerPort;
constexpr int adUrl = ConfigHandlerKey::AdServerUrl;
constexpr int adBase = ConfigHandlerKey::AdServerQueryBase;
constexpr int listenPort = ConfigHandlerKey::port;
constexpr int interval = ConfigHandlerKey::DaemonClientSessionExpireInterval;

// Every key has a text that some control can show: 636 is one of the two directory ports, and
// 86400000 ms (24 × 60 × 60 × 1000) is the "1 Day" interval.
const Config fullConfig{{listenPort, "8443"}, {enableAd, "True"}, {adPort, "636"},
                        {adUrl, "ldaps://dir.example.net"}, {adBase, "dc=example,dc=net"},
                        {interval, "86400000"}};

// Turns each recorded emission into its first argument as the key and its second as the text, in
// emission order.
Reports reportsOf(const QSignalSpy &spy)
{
    Reports reports;
    for (const QList<QVariant> &report : spy)
        reports << qMakePair(report.at(0).toInt(), report.at(1).toString());
    return reports;
}
}

class TestDBConfigWidget : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void load_data();
    void load();
    void loadingTheSameValuesAgainReportsNothing();
    void edit_data();
    void edit();
    void setEditable_data();
    void setEditable();

private:
    // qFatal ends the whole test run rather than failing one row, so a missing control shows up at
    // once.
    template <typename T>
    static T *child(DBConfigWidget &widget, const char *name)
    {
        T *found = widget.findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
};

// Before any load, the widget holds only the default interval of 60000 ms, which is the "1 Minute"
// item, and both optional panels are hidden.
void TestDBConfigWidget::construction()
{
    DBConfigWidget widget;
    QCOMPARE(widget.values(), (Config{{interval, "60000"}}));
    QVERIFY(child<QWidget>(widget, "wgSessionCleanUp")->isHidden());
    QVERIFY(child<QWidget>(widget, "wgAdParams")->isHidden());
    // Read-only, and it looks so: no arrows to press, no focus to type into.
    auto *port = child<QSpinBox>(widget, "sbListeningPort");
    QVERIFY(port->isReadOnly());
    QCOMPARE(port->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QCOMPARE(port->focusPolicy(), Qt::NoFocus);
    QVERIFY(!port->hasFrame());
    auto *intervals = child<QComboBox>(widget, "cbSessionExpireInterval");
    QStringList labels;
    for (int i = 0; i < intervals->count(); ++i)
        labels << intervals->itemText(i);
    // Index 0 is "1 Minute" and index 1 is "5 Minutes"; edit relies on this for reset and for
    // "pick 5 minutes".
    QCOMPARE(labels, (QStringList{"1 Minute", "5 Minutes", "10 Minutes", "30 Minutes", "1 Hour", "1 Day"}));
    // edit treats index 0 as port 389 and index 1 as port 636.
    QCOMPARE(child<QComboBox>(widget, "cbServerPort")->count(), 2);
}

void TestDBConfigWidget::load_data()
{
    QTest::addColumn<Config>("config");
    QTest::addColumn<Config>("expectedValues");
    QTest::addColumn<bool>("adShown");
    QTest::addColumn<QString>("portShown");
    QTest::addColumn<QString>("intervalShown");
    QTest::addColumn<bool>("resetEnabled");

    // In these rows the reset button is enabled exactly when the stored interval text is not
    // 60000, even where the combo falls back to "1 Minute".
    QTest::newRow("everything") << fullConfig << fullConfig << true << "636" << "1 Day" << true;
    Config empty{{listenPort, ""}, {enableAd, ""}, {adPort, "389"}, {adUrl, ""}, {adBase, ""}, {interval, ""}};
    // An empty config still yields every key, each with an empty text except the directory port,
    // which takes the shown item 389.
    QTest::newRow("nothing") << Config() << empty << false << "389" << "1 Minute" << true;
    Config otherPort = fullConfig;
    otherPort[adPort] = "1234";
    // The stored text keeps 1234, while the combo shows 636.
    QTest::newRow("directory port not offered") << otherPort << otherPort << true << "636" << "1 Day" << true;
    Config twoMinutes = fullConfig;
    twoMinutes[interval] = "120000";
    // 120000 ms is not among the six items, so the combo shows "1 Minute" but values() keeps
    // "120000".
    QTest::newRow("interval not listed") << twoMinutes << twoMinutes << true << "636" << "1 Minute" << true;
    Config directoryOff = fullConfig;
    directoryOff[enableAd] = "False";
    directoryOff[interval] = "60000";
    QTest::newRow("directory off") << directoryOff << directoryOff << false << "636" << "1 Minute" << false;
}

void TestDBConfigWidget::load()
{
    QFETCH(Config, config);
    QFETCH(Config, expectedValues);
    QFETCH(bool, adShown);
    QFETCH(QString, portShown);
    QFETCH(QString, intervalShown);
    QFETCH(bool, resetEnabled);

    DBConfigWidget widget;
    QSignalSpy reports(&widget, &DBConfigWidget::onConfigChanged);
    widget.loadConfig(config);
    QCOMPARE(widget.values(), expectedValues);
    QCOMPARE(child<QCheckBox>(widget, "cbEnableAD")->isChecked(), adShown);
    QCOMPARE(!child<QWidget>(widget, "wgAdParams")->isHidden(), adShown);
    QCOMPARE(child<QComboBox>(widget, "cbServerPort")->currentText(), portShown);
    QCOMPARE(child<QComboBox>(widget, "cbSessionExpireInterval")->currentText(), intervalShown);
    QCOMPARE(child<QPushButton>(widget, "btnResetSessionExpireInterval")->isEnabled(), resetEnabled);
    // For the "nothing" row the empty text converts to 0.
    QCOMPARE(child<QSpinBox>(widget, "sbListeningPort")->value(), config.value(listenPort).toInt());
    // Only what the controls did is reported; the texts stored after them
    // (what the controls cannot show) are not.
    for (const auto &[key, text] : reportsOf(reports)) {
        // A port report carries the combo's text, so the 1234 row reports "636" rather than
        // "1234".
        QVERIFY(key != listenPort && key != enableAd);
        if (key == adPort)
            QCOMPARE(text, portShown);
    }
}

// The spy is attached between the two loads, so only the second, identical load is counted.
void TestDBConfigWidget::loadingTheSameValuesAgainReportsNothing()
{
    DBConfigWidget widget;
    widget.loadConfig(fullConfig);
    QSignalSpy reports(&widget, &DBConfigWidget::onConfigChanged);
    widget.loadConfig(fullConfig);
    QCOMPARE(reports.count(), 0);
    QCOMPARE(widget.values(), fullConfig);
}

// Each row names an action done after loading config, and lists the exact reports in order; an
// empty list means the action must report nothing.
void TestDBConfigWidget::edit_data()
{
    QTest::addColumn<Config>("config");
    QTest::addColumn<QString>("action");
    QTest::addColumn<Reports>("expected");

    Config directoryOff = fullConfig;
    directoryOff[enableAd] = "False";
    QTest::newRow("switch the directory on") << directoryOff << "click directory" << Reports{{enableAd, "True"}};
    QTest::newRow("switch the directory off") << fullConfig << "click directory" << Reports{{enableAd, "False"}};
    Config otherPort = fullConfig;
    otherPort[adPort] = "1234";
    // With 1234 loaded the combo shows 636, so choosing index 0 (389) is a change and is reported.
    QTest::newRow("pick a port after one not offered") << otherPort << "pick 389" << Reports{{adPort, "389"}};
    QTest::newRow("pick the port shown") << fullConfig << "pick 636" << Reports{};
    QTest::newRow("pick another port and back")
        << fullConfig << "pick 389 then 636" << Reports{{adPort, "389"}, {adPort, "636"}};
    // Each keystroke is reported: "l", then "ld".
    QTest::newRow("type an address")
        << fullConfig << "type address" << Reports{{adUrl, "l"}, {adUrl, "ld"}};
    // Both the change and the change back are reported; returning to the loaded text does not
    // suppress a report.
    QTest::newRow("type the old address back")
        << fullConfig << "retype address"
        << Reports{{adUrl, "x"}, {adUrl, "ldaps://dir.example.net"}};
    QTest::newRow("set the same base") << fullConfig << "same base" << Reports{};
    QTest::newRow("edit the base") << fullConfig << "edit base" << Reports{{adBase, "dc=other"}};
    QTest::newRow("reset the interval") << fullConfig << "reset" << Reports{{interval, "60000"}};
    Config twoMinutes = fullConfig;
    twoMinutes[interval] = "120000";
    // Reset reports 60000 even though the combo already shows "1 Minute" for 120000.
    QTest::newRow("reset an interval not listed") << twoMinutes << "reset" << Reports{{interval, "60000"}};
    // Index 1 is 5 minutes, i.e. 300000 ms.
    QTest::newRow("pick an interval") << fullConfig << "pick 5 minutes" << Reports{{interval, "300000"}};
}

// Dispatches on the action text; any text not matched earlier falls to the final branch, which
// picks the second interval.
void TestDBConfigWidget::edit()
{
    QFETCH(Config, config);
    QFETCH(QString, action);
    QFETCH(Reports, expected);

    DBConfigWidget widget;
    widget.loadConfig(config);
    QSignalSpy reports(&widget, &DBConfigWidget::onConfigChanged);
    auto *ports = child<QComboBox>(widget, "cbServerPort");
    auto *url = child<QLineEdit>(widget, "leServerUrl");
    auto *base = child<QLineEdit>(widget, "leQueryBase");
    auto *intervals = child<QComboBox>(widget, "cbSessionExpireInterval");
    auto *reset = child<QPushButton>(widget, "btnResetSessionExpireInterval");
    if (action == QLatin1String("click directory")) {
        auto *enable = child<QCheckBox>(widget, "cbEnableAD");
        enable->click();
        // The parameter panel's visibility must follow the checkbox after each click.
        QCOMPARE(!child<QWidget>(widget, "wgAdParams")->isHidden(), enable->isChecked());
    } else if (action == QLatin1String("pick 389")) {
        ports->setCurrentIndex(0);
    } else if (action == QLatin1String("pick 636")) {
        ports->setCurrentIndex(1);
    } else if (action == QLatin1String("pick 389 then 636")) {
        ports->setCurrentIndex(0);
        ports->setCurrentIndex(1);
    } else if (action == QLatin1String("type address")) {
        url->clear();
        // Drops the report caused by clear(), so the expected list starts at "l".
        reports.clear();
        QTest::keyClicks(url, QStringLiteral("ld"));
    } else if (action == QLatin1String("retype address")) {
        const QString old = url->text();
        url->setText(QStringLiteral("x"));
        url->setText(old);
    } else if (action == QLatin1String("same base")) {
        base->setText(base->text());
    } else if (action == QLatin1String("edit base")) {
        base->setText(QStringLiteral("dc=other"));
    } else if (action == QLatin1String("reset")) {
        QVERIFY(reset->isEnabled());
        reset->click();
        // Reset returns the combo to index 0 ("1 Minute") and then disables itself.
        QCOMPARE(intervals->currentIndex(), 0);
        QVERIFY(!reset->isEnabled());
    } else {
        intervals->setCurrentIndex(1);
        QVERIFY(reset->isEnabled());
    }
    QCOMPARE(reportsOf(reports), expected);
    // The last reported text for a key must also be what values() holds, e.g. adUrl "ld" after
    // typing.
    if (!expected.isEmpty())
        QCOMPARE(widget.values().value(expected.last().first), expected.last().second);
}

// When locked, reset is always disabled; when editable, it is enabled only for a listed interval
// other than 60000: 3600000 enables it, 60000 and the unlisted 120000 do not.
void TestDBConfigWidget::setEditable_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("resetEnabled");
    QTest::newRow("locked, default interval") << false << "60000" << false;
    QTest::newRow("locked, other interval") << false << "3600000" << false;
    QTest::newRow("editable, default interval") << true << "60000" << false;
    QTest::newRow("editable, other interval") << true << "3600000" << true;
    QTest::newRow("editable, interval not listed") << true << "120000" << false;
}

void TestDBConfigWidget::setEditable()
{
    QFETCH(bool, editable);
    QFETCH(QString, interval);
    QFETCH(bool, resetEnabled);
    DBConfigWidget widget;
    Config config = fullConfig;
    // The fetched local QString named interval hides the namespace constant, so the key is reached
    // through ::interval.
    config[::interval] = interval;
    widget.loadConfig(config);
    widget.setEditable(editable);
    // Every control except reset must follow the editable flag.
    for (const char *name : {"sbListeningPort", "cbEnableAD", "cbServerPort", "leServerUrl", "leQueryBase",
                             "cbSessionExpireInterval"})
        QCOMPARE(child<QWidget>(widget, name)->isEnabled(), editable);
    QCOMPARE(child<QPushButton>(widget, "btnResetSessionExpireInterval")->isEnabled(), resetEnabled);
}

QTEST_MAIN(TestDBConfigWidget)
#include "tst_dbconfigwidget.moc"
