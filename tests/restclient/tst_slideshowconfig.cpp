/*
 * Tests SlideShowConfig::_slideShowXmlToJson, which reads an XML file and returns JSON text, or
 * empty text on failure. The helpers build the expected map: one entry per slide with string
 * values and defaults, preload padded to five entries, and config wrapping the root's enable_full
 * value and both lists. conversion parses the output back and compares maps, exactText checks the
 * exact text layout, and failures checks for empty output and for the messages caught by a
 * temporary handler. The data rows show that the root's first child supplies preload and its
 * second supplies userDefined, and that comments and non-whitespace text count as children.
 */
#include "model/Json.h"
#include "restclient/SlideShowConfig.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// The defaults match what the converter fills in for missing attributes: duration "10", enabled
// "true", isStreaming "false", and empty src and type. Every value is a string.
QVariantMap preloadEntry(const QString &duration = QStringLiteral("10"),
                         const QString &enabled = QStringLiteral("true"),
                         const QString &isStreaming = QStringLiteral("false"), const QString &src = QString(),
                         const QString &type = QString())
{
    return {{QStringLiteral("duration"), duration},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("isStreaming"), isStreaming},
            {QStringLiteral("src"), src},
            {QStringLiteral("type"), type}};
}

// A user-defined entry has the same fields as a preload entry plus fileSize, which defaults to
// "0".
QVariantMap userEntry(const QString &duration = QStringLiteral("10"), const QString &enabled = QStringLiteral("true"),
                      const QString &fileSize = QStringLiteral("0"),
                      const QString &isStreaming = QStringLiteral("false"), const QString &src = QString(),
                      const QString &type = QString())
{
    QVariantMap entry = preloadEntry(duration, enabled, isStreaming, src, type);
    entry.insert(QStringLiteral("fileSize"), fileSize);
    return entry;
}

// The five preload entries: the given ones, then defaults.
QVariantList preload(const QVariantList &given = QVariantList())
{
    QVariantList entries = given;
    // Only pads, never truncates, so the seven-entry row builds its five-entry list directly.
    while (entries.size() < 5)
        entries.append(preloadEntry());
    return entries;
}

QVariantMap config(const QString &enableFull, const QVariantList &preloadEntries,
                   const QVariantList &userDefined = QVariantList())
{
    return {{QStringLiteral("enableFullMode"), enableFull},
            {QStringLiteral("preload"), preloadEntries},
            {QStringLiteral("userDefined"), userDefined}};
}

// Global because the message handler is a plain function with no context argument.
QStringList g_messages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}
}

class TestSlideShowConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void conversion_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("root without children")
            << QByteArray("<slideshow enable_full='true'/>") << config(QStringLiteral("true"), preload());
        QTest::newRow("no enable_full") << QByteArray("<slideshow/>") << config(QStringLiteral("false"), preload());
        // Attribute values are not checked or trimmed; only the XML entity is decoded.
        QTest::newRow("values are copied unchanged")
            << QByteArray("<s enable_full='TRUE'><p><e duration='abc' enabled='' isStreaming=' yes ' "
                          "src='a &amp; b.png' type='image'/></p></s>")
            << config(QStringLiteral("TRUE"),
                      preload({preloadEntry(QStringLiteral("abc"), QString(), QStringLiteral(" yes "),
                                            QStringLiteral("a & b.png"), QStringLiteral("image"))}));
        QTest::newRow("two preload entries, then defaults")
            << QByteArray("<s><p><e duration='1'/><e src='b.png'/></p></s>")
            << config(QStringLiteral("false"),
                      preload({preloadEntry(QStringLiteral("1")),
                               preloadEntry(QStringLiteral("10"), QStringLiteral("true"), QStringLiteral("false"),
                                            QStringLiteral("b.png"))}));
        // Builds durations 1 to 7 while expecting only 1 to 5: preload stops after five entries.
        QByteArray seven = "<s><p>";
        QVariantList firstFive;
        for (int i = 1; i <= 7; ++i) {
            seven += "<e duration='" + QByteArray::number(i) + "'/>";
            if (i <= 5)
                firstFive.append(preloadEntry(QString::number(i)));
        }
        seven += "</p></s>";
        QTest::newRow("seven preload entries: the first five") << seven << config(QStringLiteral("false"), firstFive);
        // The comment takes preload position 0 as a default entry, which moves duration 2 to
        // position 1.
        QTest::newRow("a comment is a preload position")
            << QByteArray("<s><p><!-- first --><e duration='2'/></p></s>")
            << config(QStringLiteral("false"), preload({preloadEntry(), preloadEntry(QStringLiteral("2"))}));
        // Whitespace-only text between elements takes no position, unlike a comment.
        QTest::newRow("indentation does not shift positions")
            << QByteArray("<s>\n  <p>\n    <e duration='3'/>\n  </p>\n  <u>\n    <e fileSize='9'/>\n  </u>\n</s>\n")
            << config(QStringLiteral("false"), preload({preloadEntry(QStringLiteral("3"))}),
                      {userEntry(QStringLiteral("10"), QStringLiteral("true"), QStringLiteral("9"))});
        // Seven child nodes, including the comment, give seven entries. The comment becomes a
        // default entry at position 2, and there is no limit of five here.
        QTest::newRow("user-defined entries in order, every one read")
            << QByteArray("<s><p/><u><a src='1.mp4' fileSize='100' type='video' isStreaming='true'/>"
                          "<b duration='7' enabled='false'/><!-- c --><c/><d/><e/><f src='6.png'/></u></s>")
            << config(QStringLiteral("false"), preload(),
                      {userEntry(QStringLiteral("10"), QStringLiteral("true"), QStringLiteral("100"),
                                 QStringLiteral("true"), QStringLiteral("1.mp4"), QStringLiteral("video")),
                       userEntry(QStringLiteral("7"), QStringLiteral("false")), userEntry(), userEntry(),
                       userEntry(), userEntry(),
                       userEntry(QStringLiteral("10"), QStringLiteral("true"), QStringLiteral("0"),
                                 QStringLiteral("false"), QStringLiteral("6.png"))});
        // With the comment as the root's first child, <p> becomes the second child, so both real
        // lists come out as defaults or empty.
        QTest::newRow("a comment first hides both containers")
            << QByteArray("<s enable_full='x'><!-- note --><p><e duration='1'/></p><u><e/></u></s>")
            << config(QStringLiteral("x"), preload());
        QTest::newRow("text first hides both containers")
            << QByteArray("<s>text<p><e duration='1'/></p><u><e/></u></s>") << config(QStringLiteral("false"), preload());
        QTest::newRow("a comment between the containers: no user-defined entries")
            << QByteArray("<s><p/><!-- note --><u><e/></u></s>") << config(QStringLiteral("false"), preload());
        // A third child of the root and elements nested inside an entry are never read.
        QTest::newRow("further children and deeper levels are ignored")
            << QByteArray("<s><p><e duration='1'><e duration='9'/></e></p><u/><x><e/></x></s>")
            << config(QStringLiteral("false"), preload({preloadEntry(QStringLiteral("1"))}));
        // The UTF-8 bytes in src must come back as the same character in the parsed JSON.
        QTest::newRow("non-ASCII text survives")
            << QByteArray("<?xml version='1.0' encoding='UTF-8'?><s><p><e src='caf\xc3\xa9.png'/></p></s>")
            << config(QStringLiteral("false"),
                      preload({preloadEntry(QStringLiteral("10"), QStringLiteral("true"), QStringLiteral("false"),
                                            QStringLiteral("caf\u00e9.png"))}));
    }

    void conversion()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QVariantMap, expected);
        // write gives each row its own file.
        const QByteArray json = SlideShowConfig::_slideShowXmlToJson(write(xml));
        bool ok = false;
        const QVariant parsed = jsonParse(QString::fromUtf8(json), ok);
        QVERIFY(ok);
        QCOMPARE(parsed.toMap(), expected);
    }

    // Every value is a JSON string and the keys come in sorted order.
    void exactText()
    {
        // One preload entry with duration 5 is followed by four default entries, each separated by
        // ", ", then one user entry with fileSize 12.
        const QByteArray json = SlideShowConfig::_slideShowXmlToJson(
            write("<s enable_full='true'><p><e duration='5'/></p><u><e fileSize='12'/></u></s>"));
        const QByteArray defaults =
            "{ \"duration\" : \"10\", \"enabled\" : \"true\", \"isStreaming\" : \"false\", \"src\" : \"\", "
            "\"type\" : \"\" }";
        QCOMPARE(json, "{ \"enableFullMode\" : \"true\", \"preload\" : [ { \"duration\" : \"5\", \"enabled\" : "
                       "\"true\", \"isStreaming\" : \"false\", \"src\" : \"\", \"type\" : \"\" }, "
                           + defaults + ", " + defaults + ", " + defaults + ", " + defaults
                           + " ], \"userDefined\" : [ { \"duration\" : \"10\", \"enabled\" : \"true\", "
                             "\"fileSize\" : \"12\", \"isStreaming\" : \"false\", \"src\" : \"\", \"type\" : "
                             "\"\" } ] }");
    }

    // Different element names with the same structure must produce identical text.
    void elementNamesDoNotMatter()
    {
        const QByteArray first = SlideShowConfig::_slideShowXmlToJson(
            write("<slideshow enable_full='true'><preload><item src='a'/></preload>"
                  "<userdefined><item src='b'/></userdefined></slideshow>"));
        const QByteArray second = SlideShowConfig::_slideShowXmlToJson(
            write("<x enable_full='true'><y><z src='a'/></y><w><v src='b'/></w></x>"));
        QVERIFY(!first.isEmpty());
        QCOMPARE(second, first);
    }

    // Only a file that cannot be opened logs a message. Empty, malformed and non-XML input, and
    // input with a DTD, all give empty output and log nothing.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QStringList>("messages");
        const QStringList silent;
        QTest::newRow("cannot be opened") << QByteArray() << true
                                          << QStringList{QStringLiteral("_slideShowXmlToJson open failed")};
        QTest::newRow("empty file") << QByteArray() << false << silent;
        QTest::newRow("unclosed element") << QByteArray("<s><p></s>") << false << silent;
        QTest::newRow("not XML") << QByteArray("{ \"slides\" : [] }") << false << silent;
        // Input with an internal entity declaration gives empty output instead of expanding the
        // entity into enable_full.
        QTest::newRow("document type declaration")
            << QByteArray("<!DOCTYPE s [<!ENTITY e 'x'>]><s enable_full='&e;'/>") << false << silent;
    }

    void failures()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, missing);
        QFETCH(QStringList, messages);
        // The path lies inside a directory that does not exist, so opening it fails.
        const QFileInfo file = missing ? QFileInfo(m_dir.filePath(QStringLiteral("absent/index.xml"))) : write(xml);
        g_messages.clear();
        // The handler is installed only around the call, so just the converter's messages are
        // recorded, and it is restored before the checks below.
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        const QByteArray json = SlideShowConfig::_slideShowXmlToJson(file);
        qInstallMessageHandler(previous);
        QVERIFY(json.isEmpty());
        QCOMPARE(g_messages, messages);
    }

private:
    QFileInfo write(const QByteArray &xml)
    {
        // The pre-increment names the files index1.xml, index2.xml and so on, so no row overwrites
        // another row's file.
        const QString path = m_dir.filePath(QStringLiteral("index%1.xml").arg(++m_files));
        QFile file(path);
        // qFatal ends the whole run, because no test can proceed without its input file.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(xml);
        return QFileInfo(path);
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

QTEST_GUILESS_MAIN(TestSlideShowConfig)
#include "tst_slideshowconfig.moc"
