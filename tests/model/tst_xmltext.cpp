/*
 * Tests XmlTextWriter, which writes an XmlTextElement tree as UTF-8 bytes, and XmlSafeReader,
 * which parses bytes into a QDomDocument within limits. Written output must read back to the same
 * attribute values, and the writer refuses text XML cannot carry, leaving the output buffer
 * untouched. The reader refuses any DOCTYPE, malformed input and nesting past kMaxDepth, and can
 * report the faulty line through an optional Refusal.
 */
#include "model/XmlSafeReader.h"
#include "model/XmlTextWriter.h"

#include <QtTest>

class TestXmlText : public QObject
{
    Q_OBJECT

private slots:
    void writesLayout()
    {
        // Attributes keep insertion order, so b comes before a; each level indents one space, and
        // elements without children close themselves.
        XmlTextElement root(QStringLiteral("R"));
        root.setAttribute(QStringLiteral("b"), QStringLiteral("2"));
        root.setAttribute(QStringLiteral("a"), QStringLiteral("1"));
        XmlTextElement container(QStringLiteral("C"));
        container.children.append(XmlTextElement(QStringLiteral("I")));
        root.children.append(container);
        root.children.append(XmlTextElement(QStringLiteral("E")));
        QByteArray out;
        QVERIFY(XmlTextWriter::write(root, out));
        QCOMPARE(out, QByteArray("<?xml version='1.0' encoding='UTF-8'?>\n"
                                 "<R b=\"2\" a=\"1\">\n"
                                 " <C>\n"
                                 "  <I/>\n"
                                 " </C>\n"
                                 " <E/>\n"
                                 "</R>\n"));
    }

    // Only ampersand, less-than, double quote, tab, line feed and carriage return are replaced,
    // the last three as hex references so attribute-value normalisation in a parser does not turn
    // them into spaces. Apostrophes pass because values sit in double quotes, and greater-than is
    // escaped only after "]]".
    void escapesAttributes_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("tab") << "a\tb" << "a&#x9;b";
        QTest::newRow("line feed") << "a\nb" << "a&#xa;b";
        QTest::newRow("carriage return") << "a\r\nb" << "a&#xd;&#xa;b";
        QTest::newRow("quote") << "say \"hi\"" << "say &quot;hi&quot;";
        QTest::newRow("apostrophe") << "it's" << "it's";
        QTest::newRow("ampersand") << "a&b" << "a&amp;b";
        QTest::newRow("less than") << "a<b" << "a&lt;b";
        QTest::newRow("greater than") << "a>b" << "a>b";
        QTest::newRow("cdata end") << "x]]>y" << "x]]&gt;y";
        QTest::newRow("single bracket") << "x]>y" << "x]>y";
        QTest::newRow("entity text") << "&amp;" << "&amp;amp;";
        QTest::newRow("non-ascii") << QStringLiteral("\u00e4\U0001F600") << QStringLiteral("\u00e4\U0001F600");
    }

    void escapesAttributes()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(XmlTextWriter::escapeAttribute(value), escaped);

        // Whatever is written reads back as it was.
        XmlTextElement root(QStringLiteral("R"));
        root.setAttribute(QStringLiteral("v"), value);
        QByteArray out;
        QVERIFY(XmlTextWriter::write(root, out));
        QDomDocument document;
        QVERIFY(XmlSafeReader::parse(out, document));
        QCOMPARE(document.documentElement().attribute(QStringLiteral("v")), value);
    }

    // NUL and C0 controls other than tab, line feed and carriage return, unpaired or reversed
    // surrogates and U+FFFE are outside XML's character range.
    void refusesCharactersXmlCannotCarry_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("nul") << QString(QChar(0));
        QTest::newRow("bell") << QStringLiteral("a\u0007b");
        QTest::newRow("escape") << QStringLiteral("\u001b[0m");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD800));
        QTest::newRow("lone low surrogate") << (QStringLiteral("a") + QChar(0xDC00));
        QTest::newRow("swapped pair") << (QString(QChar(0xDC00)) + QChar(0xD800));
        QTest::newRow("U+FFFE") << QString(QChar(0xFFFE));
    }

    void refusesCharactersXmlCannotCarry()
    {
        QFETCH(QString, value);
        // write returns false and leaves out as it was even though the bad value sits in a nested
        // child, so the whole tree is checked before anything is written.
        QVERIFY(!XmlTextWriter::isXmlText(value));
        XmlTextElement root(QStringLiteral("R"));
        XmlTextElement item(QStringLiteral("I"));
        item.setAttribute(QStringLiteral("v"), value);
        root.children.append(item);
        QByteArray out("untouched");
        QVERIFY(!XmlTextWriter::write(root, out));
        QCOMPARE(out, QByteArray("untouched"));
    }

    // Any DOCTYPE is refused, even one without an internal subset, so no entity can ever be
    // declared.
    void readerRefusesDoctype_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version='1.0'?>\n<!DOCTYPE R [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\">]>\n"
                          "<R v=\"&b;\"/>\n");
        QTest::newRow("external entity")
            << QByteArray("<!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><R v=\"&x;\"/>");
        QTest::newRow("bare doctype") << QByteArray("<!DOCTYPE R><R/>");
    }

    void readerRefusesDoctype()
    {
        QFETCH(QByteArray, input);
        QDomDocument document;
        QVERIFY(!XmlSafeReader::parse(input, document));
        // On refusal the document is left without a root element.
        QVERIFY(document.documentElement().isNull());
    }

    // The refusal names the line a person finds the fault on.
    void readerRefusesMalformedInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qint64>("line");
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("text") << QByteArray("hello") << qint64(1);
        QTest::newRow("unclosed") << QByteArray("<R>") << qint64(1);
        QTest::newRow("undeclared entity") << QByteArray("<R v=\"&x;\"/>") << qint64(1);
        QTest::newRow("two roots") << QByteArray("<R/><R/>") << qint64(1);
        QTest::newRow("mismatch on line 3") << QByteArray("<R>\n<A>\n</B>\n</R>\n") << qint64(3);
        QTest::newRow("doctype on line 2")
            << QByteArray("<?xml version='1.0'?>\n<!DOCTYPE R>\n<R/>") << qint64(2);
    }

    void readerRefusesMalformedInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(qint64, line);
        QDomDocument document;
        XmlSafeReader::Refusal refusal;
        QVERIFY(!XmlSafeReader::parse(input, document, &refusal));
        QCOMPARE(refusal.line, line);
        QVERIFY(!refusal.message.isEmpty());
    }

    // Depth counts elements including the root; 40000 levels lie far past kMaxDepth.
    void readerBoundsNesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("system document") << 4 << true;
        QTest::newRow("at the bound") << XmlSafeReader::kMaxDepth << true;
        QTest::newRow("one past the bound") << XmlSafeReader::kMaxDepth + 1 << false;
        // Deep enough that building its DOM would keep a thread busy for seconds.
        QTest::newRow("deep upload") << 40000 << false;
    }

    void readerBoundsNesting()
    {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        QByteArray input("<?xml version='1.0' encoding='UTF-8'?>\n");
        // depth - 1 opening tags, one self-closing innermost element and the matching closers;
        // depth 4 gives <a><a><a><a v="x"/></a></a></a>.
        input += QByteArray("<a>").repeated(depth - 1) + "<a v=\"x\"/>" + QByteArray("</a>").repeated(depth - 1);
        QDomDocument document;
        QCOMPARE(XmlSafeReader::parse(input, document), accepted);
        QCOMPARE(document.documentElement().isNull(), !accepted);
    }

    void readerDropsWhitespaceBetweenElements()
    {
        QDomDocument document;
        QVERIFY(XmlSafeReader::parse("<R>\n <A/>\n <B/>\n</R>\n", document));
        const QDomElement root = document.documentElement();
        // Whitespace-only text between elements is not kept as nodes, so the root has just A and
        // B.
        QCOMPARE(root.childNodes().size(), 2);
        QCOMPARE(root.firstChild().toElement().tagName(), QStringLiteral("A"));
    }

    void readerTakesEncodingFromDeclaration()
    {
        QDomDocument document;
        // The declared encoding is honoured: byte 0xE4 read as ISO-8859-1 is U+00E4.
        QVERIFY(XmlSafeReader::parse("<?xml version='1.0' encoding='ISO-8859-1'?><R v=\"\xe4\"/>", document));
        QCOMPARE(document.documentElement().attribute(QStringLiteral("v")), QStringLiteral("\u00e4"));
    }
};

QTEST_GUILESS_MAIN(TestXmlText)
#include "tst_xmltext.moc"
