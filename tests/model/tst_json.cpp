/*
 * Tests the Json reader jsonParse, the writers jsonSerialize and jsonSerializeStr, and the global
 * date patterns. The parse rows pin down a lax grammar: what is accepted, which QVariant type each
 * number becomes, and what partial value comes back on failure. describe prints type names at
 * every level, so those rows compare exact types. The serialize rows fix the byte output, which
 * inputs fail, round trips under a comma-decimal C locale, and the kJsonMaxDepth bound.
 * CommaNumericLocale changes process-wide LC_NUMERIC and may set LOCPATH; its destructor undoes
 * both.
 */
#include "model/Json.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdio>
#include <limits>

namespace {

// Sets the C library's LC_NUMERIC to German for its lifetime: an installed
// German locale, else one generated with localedef into `folder`.
class CommaNumericLocale
{
public:
    // The current LC_NUMERIC name is queried first, before anything changes it. If no installed
    // German locale takes, one is generated into folder and LOCPATH points setlocale there. If
    // that also fails, active() stays false and the test skips.
    explicit CommaNumericLocale(const QString &folder)
        : m_saved(std::setlocale(LC_NUMERIC, nullptr))
    {
        if (_set())
            return;
        // QProcess::execute waits for localedef to finish. Its exit status is not read; success
        // shows only in whether the second _set works.
        QProcess::execute(QStringLiteral("localedef"),
                          {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                           QStringLiteral("UTF-8"), folder + QStringLiteral("/de_DE.UTF-8")});
        qputenv("LOCPATH", QFile::encodeName(folder));
        m_setLocPath = true;
        _set();
    }
    // The saved name is restored first. LOCPATH is removed only when this object set it.
    ~CommaNumericLocale()
    {
        std::setlocale(LC_NUMERIC, m_saved.constData());
        if (m_setLocPath)
            qunsetenv("LOCPATH");
    }
    bool active() const { return m_active; }

private:
    bool _set()
    {
        // Systems spell the UTF-8 variant of a locale name differently, so three common spellings
        // are tried in turn.
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_NUMERIC, name)) {
                m_active = true;
                return true;
            }
        }
        return false;
    }

    // A copy is kept because the string setlocale returns may be overwritten by later setlocale
    // calls.
    QByteArray m_saved;
    bool m_setLocPath = false;
    bool m_active = false;
};

// Variant as text with its type at every level, so that comparisons see the
// exact kinds the reader produced (QVariant's == compares numbers loosely).
QString describe(const QVariant &value)
{
    // For example, a list holding uint 1 and a null variant prints "[uint:1,null]". QVariantMap
    // iterates in key order, so maps print sorted whatever order they were built in.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("null");
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &element : value.toList())
            parts.append(describe(element));
        return QStringLiteral("[%1]").arg(parts.join(u','));
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts.append(it.key() + u'=' + describe(it.value()));
        return QStringLiteral("{%1}").arg(parts.join(u','));
    }
    default:
        return QString::fromLatin1(value.typeName()) + u':' + value.toString();
    }
}

// nested(3) gives "[[[]]]", three arrays each inside the one before.
QString nested(int depth)
{
    return QString(depth, u'[') + QString(depth, u']');
}

} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");

        // A null QString parses to null successfully, but empty or blank-only text fails. Both
        // give a null variant.
        QTest::newRow("null text") << QString() << true << "null";
        QTest::newRow("empty text") << QString("") << false << "null";
        QTest::newRow("blanks only") << " \t\r\n " << false << "null";
        // Integers take the smallest of these types that fits: uint for non-negative, int for
        // negative, then the 64-bit types. Beyond 64 bits the digits are kept as a QString.
        QTest::newRow("number with blanks") << "  42 " << true << "uint:42";
        QTest::newRow("negative") << "-42" << true << "int:-42";
        QTest::newRow("beyond uint") << "4294967296" << true << "qulonglong:4294967296";
        QTest::newRow("below int") << "-2147483649" << true << "qlonglong:-2147483649";
        QTest::newRow("beyond ulonglong") << "18446744073709551616" << true
                                          << "QString:18446744073709551616";
        QTest::newRow("below longlong") << "-9223372036854775809" << true
                                        << "QString:-9223372036854775809";
        // A decimal point makes a double, and even "1.2.3" is accepted, as 0. Without a point, an
        // exponent or a minus anywhere but alone at the start leaves the token as text.
        QTest::newRow("double") << "1.5" << true << "double:1.5";
        QTest::newRow("double exponent") << "-2.5e2" << true << "double:-250";
        QTest::newRow("bad double") << "1.2.3" << true << "double:0";
        QTest::newRow("exponent without point") << "1e5" << true << "QString:1e5";
        QTest::newRow("minus inside") << "1-2" << true << "QString:1-2";
        QTest::newRow("lone minus") << "-" << true << "QString:-";
        QTest::newRow("true") << "true" << true << "bool:true";
        QTest::newRow("false") << " false" << true << "bool:false";
        QTest::newRow("null") << "null" << true << "null";
        // A keyword must be complete, but nothing after it is checked. After the first complete
        // value, the rest of the input is ignored.
        QTest::newRow("short keyword") << "nul" << false << "null";
        QTest::newRow("keyword without delimiter") << "trueabc" << true << "bool:true";
        QTest::newRow("trailing value ignored") << "1 2" << true << "uint:1";
        QTest::newRow("stray close") << "]" << false << "null";
        // Missing, repeated and trailing commas are all accepted. On failure the container comes
        // back empty, but with its type, as "[]" or "{}".
        QTest::newRow("lax array") << "[1 2,,3,]" << true << "[uint:1,uint:2,uint:3]";
        QTest::newRow("open array") << "[" << false << "[]";
        QTest::newRow("array after comma") << "[1," << false << "[]";
        QTest::newRow("failed element") << "[1, x]" << false << "[]";
        QTest::newRow("object") << "{\"b\": [true, null], \"a\": \"x\"}" << true
                                << "{a=QString:x,b=[bool:true,null]}";
        QTest::newRow("lax object") << "{,\"a\":1,,}" << true << "{a=uint:1}";
        // For a repeated name, the later value wins.
        QTest::newRow("repeated name") << "{\"a\":1,\"a\":2}" << true << "{a=uint:2}";
        QTest::newRow("name without colon") << "{\"a\" 1}" << false << "{}";
        // Two rows with a missing opening quote before the name get different results; these rows
        // fix both outcomes.
        QTest::newRow("name without quote") << "{1ab\":1}" << true << "{ab=uint:1}";
        QTest::newRow("name not a token") << "{ab\":1}" << false << "{}";
        QTest::newRow("open object") << "{\"a\":1" << false << "{}";
        QTest::newRow("nested failure") << "{\"a\":[1,{\"b\":}]}" << false << "{}";
        QTest::newRow("escapes") << "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"" << true << "QString:\"\\/\b\f\n\r\t";
        QTest::newRow("unicode escape") << "\"\\u0041\\u00e9\\u20AC\"" << true
                                        << QString::fromUtf8("QString:A\u00e9\u20ac");
        QTest::newRow("surrogate pair") << "\"\\ud83d\\ude00\"" << true
                                        << QString::fromUtf8("QString:\U0001F600");
        // A bad hex digit gives character 0, and reading goes on with the next character.
        QTest::newRow("bad hex digit") << "\"\\u00g1x\"" << true << QString("QString:") + QChar(0) + "x";
        // An unknown escape is dropped together with its backslash.
        QTest::newRow("unknown escape dropped") << "\"a\\qb\"" << true << "QString:ab";
        QTest::newRow("short unicode escape") << "\"\\u12\"" << false << "null";
        QTest::newRow("backslash at end") << "\"ab\\" << false << "null";
        QTest::newRow("unterminated") << "\"abc" << false << "null";
        QTest::newRow("raw non-ascii") << QString::fromUtf8("\"\u00e4\"") << true
                                       << QString::fromUtf8("QString:\u00e4");
    }

    void parse()
    {
        QFETCH(QString, input);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        // success starts as the opposite of the expected value, so the check proves jsonParse
        // writes the flag on success and on failure alike. The overload without a flag must give
        // the same value.
        bool success = !ok;
        const QVariant result = jsonParse(input, success);
        QCOMPARE(success, ok);
        QCOMPARE(describe(result), expected);
        QCOMPARE(describe(jsonParse(input)), expected);
    }

    void nestingDepthIsBounded()
    {
        bool success = false;
        // Exactly kJsonMaxDepth levels still parse; one level more fails, and the outer array
        // comes back empty.
        jsonParse(nested(kJsonMaxDepth), success);
        QVERIFY(success);

        const QVariant tooDeep = jsonParse(nested(kJsonMaxDepth + 1), success);
        QVERIFY(!success);
        QCOMPARE(describe(tooDeep), QStringLiteral("[]"));

        // Far deeper than any stack would survive without the bound.
        QString hostile;
        // This builds 400000 levels of alternating objects and arrays. The test only asks for a
        // failed result instead of a crash.
        for (int i = 0; i < 200000; ++i)
            hostile += QStringLiteral("{\"a\":[");
        jsonParse(hostile, success);
        QVERIFY(!success);
    }

    void serialize_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QByteArray>("expected");

        // Keys "B", "a" and "b" are inserted out of order to show the writer sorts them, with
        // uppercase before lowercase.
        QVariantMap map;
        map.insert("b", 2);
        map.insert("a", "x");
        map.insert("B", true);
        QVariantHash hash;
        hash.insert("k", QVariantList{1, QVariant()});

        QTest::newRow("null") << QVariant() << QByteArray("null");
        QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << QByteArray("null");
        // Empty containers are written with two blanks inside. Elements are joined with ", "
        // between "[ " and " ]", and map items are written as "name" : value.
        QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[  ]");
        QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{  }");
        QTest::newRow("empty hash") << QVariant(QVariantHash()) << QByteArray("{  }");
        QTest::newRow("int and text") << QVariant(QVariantList{1, "a b"}) << QByteArray("[ 1, \"a b\" ]");
        QTest::newRow("text list") << QVariant(QStringList{"x", "y"}) << QByteArray("[ \"x\", \"y\" ]");
        QTest::newRow("map in name order") << QVariant(map) << QByteArray("{ \"B\" : true, \"a\" : \"x\", \"b\" : 2 }");
        QTest::newRow("hash") << QVariant(hash) << QByteArray("{ \"k\" : [ 1, null ] }");
        // Doubles always keep a point: 100 becomes "100.0" and 1e20 becomes "1.0e+20". The
        // exponent has a sign and at least two digits.
        QTest::newRow("double 100") << QVariant(100.0) << QByteArray("100.0");
        QTest::newRow("double 0.5") << QVariant(0.5) << QByteArray("0.5");
        QTest::newRow("double precise") << QVariant(123456789.125) << QByteArray("123456789.125");
        QTest::newRow("double large") << QVariant(1e20) << QByteArray("1.0e+20");
        QTest::newRow("double tiny") << QVariant(2.5e-7) << QByteArray("2.5e-07");
        QTest::newRow("float") << QVariant(1.5f) << QByteArray("1.5");
        QTest::newRow("true") << QVariant(true) << QByteArray("true");
        QTest::newRow("false") << QVariant(false) << QByteArray("false");
        QTest::newRow("int") << QVariant(-7) << QByteArray("-7");
        QTest::newRow("uint") << QVariant(4000000000u) << QByteArray("4000000000");
        QTest::newRow("longlong min") << QVariant(std::numeric_limits<qlonglong>::min())
                                      << QByteArray("-9223372036854775808");
        QTest::newRow("ulonglong max") << QVariant(std::numeric_limits<qulonglong>::max())
                                       << QByteArray("18446744073709551615");
        QTest::newRow("short") << QVariant::fromValue(short(-3)) << QByteArray("-3");
        QTest::newRow("escaped text") << QVariant(QString("q\"b\\l\nr\rt\tb\bf\f/"))
                                      << QByteArray("\"q\\\"b\\\\l\\nr\\rt\\tb\\bf\\f/\"");
        QTest::newRow("control characters") << QVariant(QString("a") + QChar(1) + QChar(0x1f) + QChar(0) + "z")
                                            << QByteArray("\"a\\u0001\\u001f\\u0000z\"");
        QTest::newRow("non-ascii") << QVariant(QString::fromUtf8("\u00e9\u20ac"))
                                   << QByteArray("\"\xc3\xa9\xe2\x82\xac\"");
        // A QByteArray is read as Latin-1 and written as UTF-8.
        QTest::newRow("latin-1 bytes") << QVariant(QByteArray("caf\xe9"))
                                       << QByteArray("\"caf\xc3\xa9\"");
        // Any other type that converts to a string is written as quoted text.
        QTest::newRow("other convertible") << QVariant(QUrl("http://h/p")) << QByteArray("\"http://h/p\"");
    }

    void serialize()
    {
        QFETCH(QVariant, input);
        QFETCH(QByteArray, expected);
        bool success = false;
        QCOMPARE(jsonSerialize(input, success), expected);
        QVERIFY(success);
        QCOMPARE(jsonSerialize(input), expected);
        QCOMPARE(jsonSerializeStr(input, success), QString::fromUtf8(expected));
        QVERIFY(success);
    }

    void serializeFailure_data()
    {
        QTest::addColumn<QVariant>("input");
        const double inf = std::numeric_limits<double>::infinity();
        // Non-finite doubles fail the whole write, even when nested inside lists, maps or hashes.
        // So does a type with no string conversion, such as QSize.
        QTest::newRow("infinity") << QVariant(inf);
        QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("in list") << QVariant(QVariantList{1, QVariantList{inf}});
        QVariantMap map;
        map.insert("a", 1);
        map.insert("z", -inf);
        QTest::newRow("in map") << QVariant(map);
        QVariantHash hash;
        hash.insert("a", inf);
        QTest::newRow("in hash") << QVariant(hash);
        QTest::newRow("not convertible") << QVariant(QSize(1, 2));
    }

    void serializeFailure()
    {
        QFETCH(QVariant, input);
        // success starts true so a missed write of the flag would show. On failure both forms must
        // be null, not just empty.
        bool success = true;
        const QByteArray output = jsonSerialize(input, success);
        QVERIFY(!success);
        QVERIFY(output.isNull());
        success = true;
        QVERIFY(jsonSerializeStr(input, success).isNull());
        QVERIFY(!success);
    }

    // Under a C library locale whose decimal separator is a comma (the case
    // that breaks printf-style number code) and a German Qt default.
    void doublesReadBackUnchanged()
    {
        // Declared before commaLocale, so the directory holding a generated locale outlives the
        // locale object, whose destructor runs first.
        QTemporaryDir localeDir;
        CommaNumericLocale commaLocale(localeDir.path());
        if (!commaLocale.active())
            QSKIP("no locale with a decimal comma can be set or generated here");
        // This probe confirms the C library really prints a comma now, so the test exercises the
        // case it is meant for.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        QCOMPARE(QByteArray(probe), QByteArray("1,5"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The guard puts back the C default locale even when a failed QCOMPARE returns early.
        const auto restoreDefault = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });

        // The values cover fractions that never end in binary, very small and very large
        // magnitudes, and both signs. Each must be written without a comma and read back as a
        // Double equal to the original.
        const double values[] = {0.1, 1.0 / 3.0, -123456.789012345, 5.5e-300, 6.02214076e23 / 7, 1e20, -2e16, 3e-5};
        for (double value : values) {
            const QByteArray text = jsonSerialize(value);
            QVERIFY2(!text.contains(','), text.constData());
            bool success = false;
            const QVariant back = jsonParse(QString::fromLatin1(text), success);
            QVERIFY(success);
            QCOMPARE(back.typeId(), int(QMetaType::Double));
            QCOMPARE(back.toDouble(), value);
        }
        // List output under this locale still uses points and keeps the ".0" on 2.0.
        QCOMPARE(jsonSerialize(QVariantList{1.5, 2.0}), QByteArray("[ 1.5, 2.0 ]"));
    }

    // Inputs the fuzzer found: what the reader reads, the writer writes so
    // that it reads back as the same value.
    void writtenReadsBackAsRead_data()
    {
        QTest::addColumn<QString>("input");
        // A number with a point reads as a double, but a large one is written with an exponent.
        // Since "1e5" reads as text, the written form has to carry a point, as in "1.0e+20", to
        // come back as a double.
        QTest::newRow("double written with exponent") << QStringLiteral("19999999999999999.99");
        QTest::newRow("exponent in list") << QStringLiteral("[ 1, -2, 99999999999999999.99, 1e3 ]");
    }

    void writtenReadsBackAsRead()
    {
        QFETCH(QString, input);
        bool success = false;
        const QVariant value = jsonParse(input, success);
        QVERIFY(success);
        const QByteArray text = jsonSerialize(value, success);
        QVERIFY(success);
        const QVariant back = jsonParse(QString::fromUtf8(text), success);
        QVERIFY(success);
        // Reading the output must give the same value, and writing that value again must give the
        // same bytes.
        QCOMPARE(back, value);
        QCOMPARE(jsonSerialize(back), text);
    }

    void datePatterns()
    {
        const QDateTime moment(QDate(2023, 4, 5), QTime(6, 7, 8));
        // With no pattern set, dates and date-times are written in Qt::TextDate form.
        QCOMPARE(jsonDateTimePattern(), QString());
        QCOMPARE(jsonDatePattern(), QString());
        QCOMPARE(jsonSerialize(moment), jsonQuoteOf(moment.toString(Qt::TextDate)));
        QCOMPARE(jsonSerialize(moment.date()), jsonQuoteOf(moment.date().toString(Qt::TextDate)));

        jsonSetDateTimePattern("yyyy-MM-dd hh:mm:ss");
        jsonSetDatePattern("dd.MM.yyyy");
        QCOMPARE(jsonDateTimePattern(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QCOMPARE(jsonSerialize(moment), QByteArray("\"2023-04-05 06:07:08\""));
        QCOMPARE(jsonSerialize(moment.date()), QByteArray("\"05.04.2023\""));
        // The patterns are global, so they are reset here to keep the defaults for other tests.
        jsonSetDateTimePattern(QString());
        jsonSetDatePattern(QString());
    }

    void writtenStructureReadsBack()
    {
        QVariantMap inner;
        // The text mixes a newline, quotes, a backslash and control character 2, so the writer's
        // escapes must all read back.
        inner.insert("text", QString("line\nbreak \"q\" \\ ") + QChar(2));
        inner.insert("n", -5);
        const QVariantMap outer{{"list", QVariantList{1.25, true, QVariant(), inner}}};
        bool success = false;
        const QVariant back = jsonParse(jsonSerializeStr(outer), success);
        QVERIFY(success);
        // Comparing with describe also checks types: -5 must read back as int and 1.25 as double.
        QCOMPARE(describe(back), describe(outer));
    }

private:
    // The text is wrapped in quotes without escaping, which is enough for date texts that contain
    // no quote or backslash.
    static QByteArray jsonQuoteOf(const QString &text) { return '"' + text.toUtf8() + '"'; }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
