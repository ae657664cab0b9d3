/*
 * Tests HttpParamCodecData, a key/value codec for "key=value&key=value" text whose items can each
 * be base64-encoded, together with isBase64Text and the typed parameter records built on the
 * codec. Entries is the key-ordered map that entries() is compared against, so each row checks the
 * whole content at once. The rows fix parsing rules, the order of serialized items and the base64
 * mode flag. They also cover defaults and index rules in the typed records, the legacy path of
 * GroupVisibleParam::parse, and round trips through the URL query form of DataQueryParam.
 */
#include "model/DataQueryParam.h"
#include "model/DiffStatusParam.h"
#include "model/GroupProfileParam.h"
#include "model/GroupVisibleParam.h"
#include "model/HttpParamCodecData.h"
#include "model/RoleMapParam.h"
#include "model/ServerInfoParam.h"
#include "model/SystemInfo.h"
#include "model/UserProfileParam.h"

#include <QtTest>

using Entries = QMap<QByteArray, QByteArray>;

class TestParamCodec : public QObject
{
    Q_OBJECT

private slots:
    // Items split at '&', and empty items are skipped. Each item splits at its first '='; key and
    // value are then trimmed. An item without '=' becomes a key with an empty value, kept
    // untrimmed.
    void parsePlain_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Entries>("entries");

        QTest::newRow("empty") << QByteArray() << Entries();
        QTest::newRow("two items") << QByteArray("OptTag=R&Attribute=7")
                                   << Entries{{"OptTag", "R"}, {"Attribute", "7"}};
        QTest::newRow("double ampersand") << QByteArray("a=1&&b=2") << Entries{{"a", "1"}, {"b", "2"}};
        QTest::newRow("second equals kept") << QByteArray("a=b=c") << Entries{{"a", "b=c"}};
        QTest::newRow("empty key") << QByteArray("=v") << Entries{{"", "v"}};
        QTest::newRow("blanks trimmed") << QByteArray(" a \t= 1\r\n") << Entries{{"a", "1"}};
        QTest::newRow("no equals keeps blanks") << QByteArray(" a ") << Entries{{" a ", ""}};
        QTest::newRow("last wins") << QByteArray("a=1&a=2") << Entries{{"a", "2"}};
        QTest::newRow("plain word") << QByteArray("hello") << Entries{{"hello", ""}};
    }

    void parsePlain()
    {
        QFETCH(QByteArray, text);
        QFETCH(Entries, entries);
        QCOMPARE(HttpParamCodecData::parseParams(text, false).entries(), entries);
    }

    // Keys come out in byte order, so "Opt" comes before "OptTag" and "Z" before "a". In base64
    // mode each "key=value" item is encoded on its own, and the items are joined with a plain '&':
    // "a=1" becomes "YT0x".
    void serializeInKeyOrder_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<bool>("base64");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("none plain") << Entries() << false << QByteArray("");
        QTest::newRow("none base64") << Entries() << true << QByteArray("");
        QTest::newRow("example") << Entries{{"OptTag", "R"}, {"Attribute", "7"}} << false
                                 << QByteArray("Attribute=7&OptTag=R");
        QTest::newRow("prefix first") << Entries{{"OptTag", "x"}, {"Opt", "y"}} << false
                                      << QByteArray("Opt=y&OptTag=x");
        QTest::newRow("upper before lower") << Entries{{"a", "1"}, {"Z", "2"}} << false
                                            << QByteArray("Z=2&a=1");
        QTest::newRow("per item base64") << Entries{{"b", "2"}, {"a", "1"}} << true
                                         << QByteArray("YT0x&Yj0y");
    }

    void serializeInKeyOrder()
    {
        QFETCH(Entries, entries);
        QFETCH(bool, base64);
        QFETCH(QByteArray, text);
        // Parsing empty text gives an empty codec in the chosen mode, ready for inserts.
        HttpParamCodecData codec = HttpParamCodecData::parseParams(QByteArray(), base64);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            codec.insert(it.key(), it.value());
        QCOMPARE(codec.serializeParams(), text);
    }

    void base64RoundTripsAnyValue()
    {
        HttpParamCodecData codec = HttpParamCodecData::parseParams(QByteArray(), true);
        // The values hold '&', '=' and bytes outside ASCII, which plain text could not carry but
        // per-item base64 can.
        codec.insert("k", "a&b=c");
        codec.insert("bin", QByteArray("\x01\xff&", 3));
        const HttpParamCodecData back = HttpParamCodecData::parseParams(codec.serializeParams(), true);
        QCOMPARE(back.entries(), codec.entries());

        // Without base64 the "&" in a value splits the item.
        HttpParamCodecData plain;
        plain.insert("k", "a&b");
        QCOMPARE(HttpParamCodecData::parseParams(plain.serializeParams(), false).entries(),
                 (Entries{{"k", "a"}, {"b", ""}}));
    }

    void base64ItemWithoutEqualsIsKey()
    {
        // A base64 item that decodes to text without '=' reads as a key with an empty value, as in
        // plain mode.
        const QByteArray text = QByteArray("word").toBase64();
        QCOMPARE(HttpParamCodecData::parseParams(text, true).entries(), (Entries{{"word", ""}}));
    }

    void toStringKeepsFlag()
    {
        HttpParamCodecData codec(QStringLiteral("a=1"), false);
        // toString(true) switches the codec to base64, and later serializeParams calls keep that
        // mode.
        QCOMPARE(codec.toString(true), QStringLiteral("YT0x"));
        QVERIFY(codec.isBase64());
        QCOMPARE(codec.serializeParams(), QByteArray("YT0x"));
    }

    void lookupOfAbsentKeyIsEmpty()
    {
        const HttpParamCodecData codec;
        QVERIFY(codec.lookup("x").isEmpty());
        QVERIFY(!codec.contains("x"));
    }

    void isBase64_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("expected");
        // Accepted texts have a length that is a multiple of 4, with at most two '=' and only at
        // the end. All padding, a pad before data, three pads or a newline are refused.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("QQ==") << QByteArray("QQ==") << true;
        QTest::newRow("QUI=") << QByteArray("QUI=") << true;
        QTest::newRow("ABCD") << QByteArray("ABCD") << true;
        QTest::newRow("QQ= length 3") << QByteArray("QQ=") << false;
        QTest::newRow("====") << QByteArray("====") << false;
        QTest::newRow("QQ=A") << QByteArray("QQ=A") << false;
        QTest::newRow("A===") << QByteArray("A===") << false;
        QTest::newRow("newline at end") << QByteArray("QUJ\n") << false;
        // The test reads up to the first zero byte, the length counts every byte.
        QTest::newRow("zero byte") << QByteArray("QQ\0=", 4) << true;
        QTest::newRow("zero byte, odd length") << QByteArray("QQ\0", 3) << false;
    }

    void isBase64()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, expected);
        QCOMPARE(isBase64Text(text), expected);
    }

    void typedRecordsReadTheirDefaults()
    {
        UserProfileParam profile;
        // An empty stored value reads as the default "Pub", not as empty text.
        QCOMPARE(profile.value(UserProfileParam::e_DataAccessPolicy), QStringLiteral("Pub"));
        profile.setValue(UserProfileParam::e_DataAccessPolicy, QString(""));
        QCOMPARE(profile.value(UserProfileParam::e_DataAccessPolicy), QStringLiteral("Pub"));
        profile.setValue(UserProfileParam::e_DataAccessPolicy, QStringLiteral("Priv"));
        QCOMPARE(profile.value(UserProfileParam::e_DataAccessPolicy), QStringLiteral("Priv"));

        // A field without a default reads as empty but not null, while index 4 reads as null.
        const QString absent = profile.value(UserProfileParam::e_AppData);
        QVERIFY(absent.isEmpty() && !absent.isNull());
        QVERIFY(profile.value(4).isNull());

        GroupProfileParam group;
        QCOMPARE(group.value(GroupProfileParam::e_GroupType), QStringLiteral("2"));
        QCOMPARE(group.value(GroupProfileParam::e_DataAccessPolicy), QStringLiteral("Pub"));
    }

    void nonAsciiValuesSurviveRoundTrip()
    {
        // The name includes a character outside the Basic Multilingual Plane, so UTF-8 encoding
        // inside the base64 text form must survive the round trip.
        const QString name = QStringLiteral("Gr\u00fcppe \u7ec4 \U0001F600");
        UserProfileParam profile;
        profile.setValue(UserProfileParam::e_Description, name);
        profile.setValue(UserProfileParam::e_ExtAppData, name);
        const UserProfileParam back(profile.toString(true));
        QCOMPARE(back.value(UserProfileParam::e_Description), name);
        QCOMPARE(back.value(UserProfileParam::e_ExtAppData), name);
    }

    void zeroByteEndsValueExceptDescription()
    {
        UserProfileParam profile;
        // The same five bytes are stored in both fields. ExtAppData reads only up to the zero
        // byte, while Description keeps all five characters.
        profile.insert("ExtAppData", QByteArray("ab\0cd", 5));
        profile.insert("Description", QByteArray("ab\0cd", 5));
        QCOMPARE(profile.value(UserProfileParam::e_ExtAppData), QStringLiteral("ab"));
        QCOMPARE(profile.value(UserProfileParam::e_Description).size(), 5);
    }

    void roleMapIndexes()
    {
        RoleMapParam map;
        // Index n is stored under key "Class<n>Map". Index 8 stores nothing, so value(8) is null
        // and entries holds only the other two.
        map.setValue(3, QStringLiteral("three"));
        map.setValue(99, QStringLiteral("power"));
        map.setValue(8, QStringLiteral("none"));
        QVERIFY(map.value(8).isNull());
        QCOMPARE(map.entries(), (Entries{{"Class3Map", "three"}, {"Class99Map", "power"}}));
        const RoleMapParam back(map.toString(true));
        QCOMPARE(back.value(99), QStringLiteral("power"));
        QCOMPARE(back.value(3), QStringLiteral("three"));
    }

    void textFormsOfTheRecords()
    {
        // Base64 records write base64 items, plain records plain items.
        ServerInfoParam info;
        info.setValue(ServerInfoParam::e_EnableAdCert, QStringLiteral("False"));
        // ServerInfoParam writes base64 items, while DiffStatusParam writes plain items in key
        // order.
        QCOMPARE(info.serializeParams(), QByteArray("EnableAdCert=False").toBase64());

        DiffStatusParam diff;
        diff.setValue(DiffStatusParam::e_Dirty, QStringLiteral("True"));
        diff.setValue(DiffStatusParam::e_Count, QStringLiteral("3"));
        QCOMPARE(diff.serializeParams(), QByteArray("Count=3&Dirty=True"));
    }

    void systemInfoIsVirtual()
    {
        struct Served : SystemInfo
        {
            // value is virtual: the override answers through a SystemInfo reference, and other
            // indexes fall through to the stored fields.
            QString value(int index) const override
            {
                return index == e_Version ? QStringLiteral("9.9") : SystemInfo::value(index);
            }
        };
        Served served;
        served.setValue(SystemInfo::e_DataEncoding, QStringLiteral("gzip"));
        const SystemInfo &info = served;
        QCOMPARE(info.value(SystemInfo::e_Version), QStringLiteral("9.9"));
        QCOMPARE(info.value(SystemInfo::e_DataEncoding), QStringLiteral("gzip"));
        // The text form of the derived object still carries the stored field, so a plain
        // SystemInfo read from it sees "gzip".
        QCOMPARE(SystemInfo(served.toString(true)).value(SystemInfo::e_DataEncoding), QStringLiteral("gzip"));
    }

    void groupVisibleParse_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QString>("setting");

        GroupVisibleParam record;
        // A record's own text form is read directly, with mark left false. Text that fails
        // isBase64Text, such as one with a blank, is taken as a legacy setting, and mark is set.
        record.setValue(GroupVisibleParam::e_GroupVisibleSetting, QStringLiteral("g1;g2"));
        QTest::newRow("record text") << record.toString(true) << false << QStringLiteral("g1;g2");
        QTest::newRow("legacy with blank") << QStringLiteral("g1 g2") << true << QStringLiteral("g1 g2");
        // Four base64 characters are taken for record text: "ABCD" decodes to no "=".
        QTest::newRow("legacy that looks like base64") << QStringLiteral("ABCD") << false << QString("");
    }

    void groupVisibleParse()
    {
        QFETCH(QString, stored);
        QFETCH(bool, converted);
        QFETCH(QString, setting);
        bool mark = false;
        const GroupVisibleParam param = GroupVisibleParam::parse(stored, &mark);
        QCOMPARE(mark, converted);
        // Whatever the input, the parsed record is in base64 mode. A converted legacy value must
        // survive writing and reading as record text.
        QVERIFY(param.isBase64());
        QCOMPARE(param.value(GroupVisibleParam::e_GroupVisibleSetting), setting);
        if (converted)
            QCOMPARE(GroupVisibleParam(param.serializeParams()).value(0), setting);
    }

    void queryFromRequest_data()
    {
        QTest::addColumn<int>("opt");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("text");
        // Opts 0 to 3 give OptTag R, RALL, RU and RUALL, and Attribute is written even when empty.
        // Opt -1 gives no items at all, while opt 7 gives an empty OptTag.
        QTest::newRow("none") << -1 << QStringLiteral("x") << QByteArray("");
        QTest::newRow("R") << 0 << QString() << QByteArray("Attribute=&OptTag=R");
        QTest::newRow("RALL") << 1 << QString() << QByteArray("Attribute=&OptTag=RALL");
        QTest::newRow("RU") << 2 << QStringLiteral("bob") << QByteArray("Attribute=bob&OptTag=RU");
        QTest::newRow("RUALL") << 3 << QStringLiteral("bob") << QByteArray("Attribute=bob&OptTag=RUALL");
        QTest::newRow("unknown opt") << 7 << QStringLiteral("bob") << QByteArray("Attribute=bob&OptTag=");
    }

    void queryFromRequest()
    {
        QFETCH(int, opt);
        QFETCH(QString, argument);
        QFETCH(QByteArray, text);
        QCOMPARE(DataQueryParam(DataGetRequest{opt, argument}).serializeParams(), text);
    }

    void urlQueryRoundTrips_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::newRow("plain") << QStringLiteral("bob");
        QTest::newRow("ampersand") << QStringLiteral("a&b");
        QTest::newRow("equals") << QStringLiteral("a=b");
        QTest::newRow("plus and blank") << QStringLiteral("a+b c");
        QTest::newRow("hash and percent") << QStringLiteral("#x%41");
        QTest::newRow("non-ascii") << QStringLiteral("J\u00fcrgen \u738b");
    }

    void urlQueryRoundTrips()
    {
        QFETCH(QString, userName);
        DataQueryParam query(DataGetRequest{DataGet::RU, userName});
        // FilterData holds base64 text with '+', '/' and '=', so the URL form must encode those as
        // well as the user name.
        query.setValue(DataQueryParam::e_FilterData, QString::fromLatin1(QByteArray("a/b+c==").toBase64()));
        const QByteArray url = query.toUrlQuery();
        // The URL text must hold none of '#', '+', blank or '?', characters that carry meaning in
        // a URL.
        for (const char c : QByteArray("#+ ?"))
            QVERIFY2(c == '\0' || !url.contains(c), url.constData());
        // Exactly two '&' means the three items stayed separate, so any '&' inside a value was
        // encoded.
        QCOMPARE(url.count('&'), 2);
        const DataQueryParam back = DataQueryParam::fromUrlQuery(url);
        // fromUrlQuery must restore every entry, including user names with '&', '=', '%' and text
        // outside ASCII.
        QCOMPARE(back.entries(), query.entries());
        QCOMPARE(back.value(DataQueryParam::e_Attribute), userName);
    }
};

QTEST_GUILESS_MAIN(TestParamCodec)
#include "tst_paramcodec.moc"
