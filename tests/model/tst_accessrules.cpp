/*
 * Tests two access-rule types. DataFilter is carried by a DataFilterParam as Arguments, Mode and
 * Opt items in base64 form, and filterThroughText shows what a filter looks like in plain text and
 * what survives a round trip. unknownNamesReadAsEmptyFilter shows that names not matched exactly
 * yield an empty filter. RolePermissions parses and writes comma-separated "Name:value" pairs. Its
 * tests fix which values grant a role, the order of writing, how unknown names are kept, and the
 * index range of hasRole and setPermission.
 */
#include "model/DataFilter.h"
#include "model/DataFilterParam.h"
#include "model/RolePermissions.h"

#include <QtTest>

// Registers DataFilter with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(DataFilter)

class TestAccessRules : public QObject
{
    Q_OBJECT

private slots:
    // The rows pair attribute 1 with group_name, 2 with group_DN, 3 with user_name and 4 with
    // user_class, and mode 0 with include and 1 with exclude. Values are joined with commas and
    // nothing is escaped. So "a,b" comes back as two values, a leading empty value is dropped
    // while an inner one is kept, and no values reads back as one empty string. Mode 2 writes no
    // Mode item and reads back as an empty filter.
    void filterThroughText_data()
    {
        QTest::addColumn<int>("attribute");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QByteArray>("plainText");
        QTest::addColumn<int>("readAttribute");
        QTest::addColumn<int>("readMode");
        QTest::addColumn<QStringList>("readValues");

        QTest::newRow("empty filter") << 0 << 0 << QStringList{"a"} << QByteArray("") << 0 << 0
                                      << QStringList();
        QTest::newRow("group names") << 1 << 0 << QStringList{"a", "b"}
                                     << QByteArray("Arguments=a,b&Mode=include&Opt=group_name") << 1 << 0
                                     << QStringList{"a", "b"};
        QTest::newRow("group DN exclude") << 2 << 1 << QStringList{"5"}
                                          << QByteArray("Arguments=5&Mode=exclude&Opt=group_DN") << 2 << 1
                                          << QStringList{"5"};
        QTest::newRow("user class") << 4 << 1 << QStringList{"0", "99"}
                                    << QByteArray("Arguments=0,99&Mode=exclude&Opt=user_class") << 4 << 1
                                    << QStringList{"0", "99"};
        QTest::newRow("empty value inside") << 3 << 0 << QStringList{"a", "", "b"}
                                            << QByteArray("Arguments=a,,b&Mode=include&Opt=user_name") << 3
                                            << 0 << QStringList{"a", "", "b"};
        QTest::newRow("empty value first") << 3 << 0 << QStringList{"", "b"}
                                           << QByteArray("Arguments=b&Mode=include&Opt=user_name") << 3 << 0
                                           << QStringList{"b"};
        QTest::newRow("comma in value") << 3 << 0 << QStringList{"a,b"}
                                        << QByteArray("Arguments=a,b&Mode=include&Opt=user_name") << 3 << 0
                                        << QStringList{"a", "b"};
        QTest::newRow("no values") << 1 << 0 << QStringList()
                                   << QByteArray("Arguments=&Mode=include&Opt=group_name") << 1 << 0
                                   << QStringList{""};
        QTest::newRow("unknown mode") << 1 << 2 << QStringList{"a"} << QByteArray("Arguments=a&Opt=group_name")
                                      << 0 << 0 << QStringList();
        QTest::newRow("non-ascii name") << 3 << 0 << QStringList{QStringLiteral("J\u00fcrgen")}
                                        << QByteArray("Arguments=J\xc3\xbcrgen&Mode=include&Opt=user_name") << 3
                                        << 0 << QStringList{QStringLiteral("J\u00fcrgen")};
    }

    void filterThroughText()
    {
        QFETCH(int, attribute);
        QFETCH(int, mode);
        QFETCH(QStringList, values);
        QFETCH(QByteArray, plainText);
        QFETCH(int, readAttribute);
        QFETCH(int, readMode);
        QFETCH(QStringList, readValues);

        DataFilter filter;
        filter.attribute = attribute;
        filter.mode = mode;
        filter.values = values;
        DataFilterParam param(filter);
        // The parameter must be in its base64 form for the decoding step below to apply.
        QVERIFY(param.isBase64());
        // The text travels as base64 items; compare its plain form.
        HttpParamCodecData plain = HttpParamCodecData::parseParams(param.serializeParams(), true);
        // The plain text is compared as UTF-8, which is how the non-ASCII row's bytes are given.
        QCOMPARE(plain.toString(false).toUtf8(), plainText);

        // The read-back goes through a fresh parameter built from the text form, so only what the
        // text carries survives.
        const DataFilter back = DataFilter::fromParam(DataFilterParam(param.toString(true)));
        QCOMPARE(back.attribute, readAttribute);
        QCOMPARE(back.mode, readMode);
        QCOMPARE(back.values, readValues);
    }

    // Opt and Mode names are matched case-sensitively. An unknown opt, a missing mode or a
    // miscased one all give an empty filter with mode 0 and no values.
    void unknownNamesReadAsEmptyFilter_data()
    {
        QTest::addColumn<QString>("opt");
        QTest::addColumn<QString>("mode");
        QTest::newRow("case of opt") << "Group_Name" << "include";
        QTest::newRow("other opt") << "device_ip" << "include";
        QTest::newRow("missing mode") << "group_name" << QString();
        QTest::newRow("case of mode") << "group_name" << "Include";
    }

    void unknownNamesReadAsEmptyFilter()
    {
        QFETCH(QString, opt);
        QFETCH(QString, mode);
        DataFilterParam param;
        param.setValue(DataFilterParam::e_Opt, opt);
        // A null mode leaves the Mode key unset, which differs from setting it to an empty string.
        if (!mode.isNull())
            param.setValue(DataFilterParam::e_Mode, mode);
        param.setValue(DataFilterParam::e_Arguments, QStringLiteral("a"));
        const DataFilter filter = DataFilter::fromParam(param);
        QVERIFY(filter.isEmpty());
        QCOMPARE(filter.mode, 0);
        QVERIFY(filter.values.isEmpty());
    }

    // The written column is toString after parsing. Only the exact text "1" grants; "true" and "
    // 1" are stored as 0 under the known name. A pair without a colon is dropped. A leading blank
    // makes an unknown name, which is kept verbatim and grants nothing. A later pair for the same
    // name wins.
    void parsePermissions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<bool>>("granted");
        QTest::addColumn<QString>("written");

        using B = QList<bool>;
        QTest::newRow("empty") << QString() << B{false, false, false, false} << QString("");
        QTest::newRow("default class 1") << "DataCtrlR:1,DataCtrlW:0,DevCtrlR:1,DevCtrlW:1"
                                         << B{true, true, true, false}
                                         << "DataCtrlR:1,DataCtrlW:0,DevCtrlR:1,DevCtrlW:1";
        QTest::newRow("pair without colon") << "DevCtrlR:1,DevCtrlW" << B{true, false, false, false}
                                            << "DevCtrlR:1";
        QTest::newRow("true is not 1") << "DevCtrlR:true" << B{false, false, false, false} << "DevCtrlR:0";
        QTest::newRow("blank before 1") << "DevCtrlR: 1" << B{false, false, false, false} << "DevCtrlR:0";
        QTest::newRow("blank before name") << " DevCtrlR:1" << B{false, false, false, false} << " DevCtrlR:1";
        QTest::newRow("later pair wins") << "DevCtrlR:1,DevCtrlR:0" << B{false, false, false, false}
                                         << "DevCtrlR:0";
        // Unknown names are written after the known ones: "Zeta:1" follows "DataCtrlW:1".
        QTest::newRow("unknown name kept") << "Zeta:1,DataCtrlW:1" << B{false, false, false, true}
                                           << "DataCtrlW:1,Zeta:1";
    }

    void parsePermissions()
    {
        QFETCH(QString, text);
        QFETCH(QList<bool>, granted);
        QFETCH(QString, written);
        const RolePermissions permissions(text);
        // The rows show the index order: 0 is DevCtrlR, 1 is DevCtrlW, 2 is DataCtrlR and 3 is
        // DataCtrlW. For example, "DataCtrlR:1,DataCtrlW:0,DevCtrlR:1,DevCtrlW:1" grants {true,
        // true, true, false}. This order differs from the order in which toString writes the
        // names.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(permissions.hasRole(i), granted.at(i));
        QCOMPARE(permissions.toString(), written);
    }

    // The roles are set in shuffled order, yet toString writes the fixed order. Index 4 and index
    // -1 are outside 0..3: setting 4 grants nothing, and both read as not granted. Parsing the
    // written text gives back the same permissions.
    void setPermissionsInAnyOrder()
    {
        RolePermissions permissions;
        permissions.setPermission(RolePermissions::e_DataCtrlW, false);
        permissions.setPermission(RolePermissions::e_DevCtrlR, true);
        permissions.setPermission(RolePermissions::e_DataCtrlR, true);
        permissions.setPermission(RolePermissions::e_DevCtrlW, true);
        permissions.setPermission(4, true);
        QVERIFY(!permissions.hasRole(4));
        QVERIFY(!permissions.hasRole(-1));
        QCOMPARE(permissions.toString(), QStringLiteral("DataCtrlR:1,DataCtrlW:0,DevCtrlR:1,DevCtrlW:1"));
        QCOMPARE(RolePermissions(permissions.toString()).permissions(), permissions.permissions());
    }

    void nameOutsideLatin1IsWrittenAsQuestionMark()
    {
        // A name is kept even when unknown, but its characters outside Latin-1 are written as '?'.
        QCOMPARE(RolePermissions(QStringLiteral("R\u4e00:1")).toString(), QStringLiteral("R?:1"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAccessRules)
#include "tst_accessrules.moc"
