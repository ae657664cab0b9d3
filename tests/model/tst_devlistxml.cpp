/*
 * Tests check the conversion between record lists and the device-list XML. dataObjListToDevListXML
 * writes groups and devices into Groups and Devices containers under a PyloVKT_DB root, and turns
 * each membership into the device's Group attribute, joined by " | ". devListXMLtoDataObjList
 * reads that text back into records stamped with an owner. devListRootParts lists the root
 * children that carry content. The helpers build GroupData, DeviceData and Ownership records,
 * flatten a list into comparable lines, and wrap a body in the standard header. Both conversions
 * return 0 on success; on -1 they leave the caller's output or list as it was.
 */
#include "model/DevListXml.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"

#include <QDomDocument>
#include <QtTest>

namespace {

// Builds a group record from a name and a description; the description defaults to empty.
pDataObj group(const QString &name, const QString &description = QString())
{
    auto record = QSharedPointer<GroupData>::create();
    record->setValue(GroupData::e_group_name, name);
    record->setValue(GroupData::e_description, description);
    return record;
}

// The device type is always set to "Other", so the export/import test can show that the reader
// assigns its own type rather than carrying this one through.
pDataObj device(const QString &ip, const QString &id = QString(), const QString &name = QString(),
                const QString &description = QString())
{
    auto record = QSharedPointer<DeviceData>::create();
    record->setValue(DeviceData::e_ip, ip);
    record->setValue(DeviceData::e_device_id, id);
    record->setValue(DeviceData::e_device_name, name);
    record->setValue(DeviceData::e_description, description);
    record->setValue(DeviceData::e_device_type, "Other");
    return record;
}

// The owner tag holds the group name and the member tag holds the device IP. The default mapping
// type "2" is the one the writer turns into a Group attribute; the "other mapping type" row shows
// that "1" is skipped.
pDataObj membership(const QString &groupName, const QString &memberTag, const QString &mappingType = "2")
{
    auto record = QSharedPointer<Ownership>::create();
    record->setValue(Ownership::e_owner_tag, groupName);
    record->setValue(Ownership::e_member_tag, memberTag);
    record->setValue(Ownership::e_mapping_type, mappingType);
    return record;
}

// One line per record with the values a device list carries.
QString describe(const DataObjList &list)
{
    QStringList lines;
    for (const pDataObj &record : list) {
        // The casts are tried in turn. A record of any other type shows up as its typeName, so an
        // unexpected record in a read result makes the comparison fail visibly.
        if (const GroupData *g = GroupData::castDataObj(record))
            lines << QStringLiteral("G %1/%2").arg(g->value(GroupData::e_group_name), g->value(GroupData::e_description));
        else if (const DeviceData *d = DeviceData::castDataObj(record))
            lines << QStringLiteral("D %1/%2/%3/%4").arg(d->value(DeviceData::e_ip), d->value(DeviceData::e_device_id),
                                                        d->value(DeviceData::e_device_name),
                                                        d->value(DeviceData::e_description));
        else if (const Ownership *o = Ownership::castDataObj(record))
            lines << QStringLiteral("O %1>%2").arg(o->value(Ownership::e_owner_tag), o->value(Ownership::e_member_tag));
        else
            lines << record->typeName();
    }
    // Lines are joined without a trailing newline, so an empty list describes as an empty string.
    return lines.join(u'\n');
}

// The Group attribute of every Device element of a written list, in order.
QStringList writtenDeviceGroups(const QByteArray &xml)
{
    QDomDocument doc;
    // A marker entry is returned so that unparsable output fails the comparison instead of
    // matching an empty expectation.
    if (!doc.setContent(xml))
        return {QStringLiteral("<not XML>")};
    QStringList groups;
    const QDomNodeList items = doc.elementsByTagName(QStringLiteral("Device"));
    for (int i = 0; i < items.size(); ++i)
        groups << items.at(i).toElement().attribute(QStringLiteral("Group"), QStringLiteral("<missing>"));
    return groups;
}

QByteArray devList(const QByteArray &body)
{
    // The body must end with a newline of its own so the result matches the writer's line layout.
    return "<?xml version='1.0' encoding='UTF-8'?>\n<PyloVKT_DB Version=\"1.0\">\n" + body + "</PyloVKT_DB>\n";
}

} // namespace

class TestDevListXml : public QObject
{
    Q_OBJECT

private slots:
    void emptyListIsTheBareDocument()
    {
        // The output is pre-filled so the exact comparison proves the writer replaces the buffer
        // rather than appending to it.
        QByteArray output("left over");
        QCOMPARE(dataObjListToDevListXML({}, output), 0);
        const QByteArray expected = "<?xml version='1.0' encoding='UTF-8'?>\n"
                                    "<PyloVKT_DB Version=\"1.0\">\n"
                                    " <Groups/>\n"
                                    " <Devices/>\n"
                                    "</PyloVKT_DB>\n";
        QCOMPARE(output, expected);
        // 39 + 27 + 11 + 12 + 14 bytes for the five lines gives 103, which pins down that nothing
        // follows the closing root tag.
        QCOMPARE(output.size(), 103);
    }

    void writesGroupsAndDevicesByKind()
    {
        auto user = QSharedPointer<UserData>::create();
        // The UserData record is neither a group nor a device, so the writer drops it. Groups are
        // written before devices whatever their order in the input.
        const DataObjList list{device("10.0.0.1", "id1", "Lobby", "by the door"), group("g1", "first"), user,
                               group("g2", "second")};
        QByteArray output;
        QCOMPARE(dataObjListToDevListXML(list, output), 0);

        const QByteArray expected = "<?xml version='1.0' encoding='UTF-8'?>\n"
                                    "<PyloVKT_DB Version=\"1.0\">\n"
                                    " <Groups>\n"
                                    "  <Group/>\n"
                                    "  <Group/>\n"
                                    " </Groups>\n"
                                    " <Devices>\n"
                                    "  <Device/>\n"
                                    " </Devices>\n"
                                    "</PyloVKT_DB>\n";
        // Attribute order carries no meaning; compare the layout without them.
        QString layout = QString::fromUtf8(output);
        // Each attribute (a space, a name, a quoted value) is removed, but only inside a
        // self-closing tag, because of the lookahead up to "/>". This leaves just the element
        // layout.
        layout.replace(QRegularExpression(QStringLiteral(" [A-Za-z]+=\"[^\"]*\"(?=[^>]*/>)")), QString());
        QCOMPARE(layout, QString::fromUtf8(expected));

        DataObjList back;
        // Reading back shows that the attributes were written and that groups come before the
        // device.
        QCOMPARE(devListXMLtoDataObjList(output, "alice", back), 0);
        QCOMPARE(describe(back), QStringLiteral("G g1/first\nG g2/second\nD 10.0.0.1/id1/Lobby/by the door"));
    }

    void writesExactBytes()
    {
        // The values include &, <, quotes and "]]>", plus a tab and a newline. The membership
        // record becomes the device's Group attribute rather than an element of its own.
        const DataObjList list{group("g&1", "a<b>\"c\"]]>"), device("10.0.0.1", "id", "n", "tab\tlf\n"),
                               membership("g&1", "10.0.0.1")};
        QByteArray output;
        QCOMPARE(dataObjListToDevListXML(list, output), 0);
        // A lone '>' stays literal, but the one ending "]]>" becomes &gt;. The tab and newline are
        // written as character references so that attribute-value normalization cannot turn them
        // into spaces on reading.
        const QByteArray expected =
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<PyloVKT_DB Version=\"1.0\">\n"
            " <Groups>\n"
            "  <Group Name=\"g&amp;1\" Description=\"a&lt;b>&quot;c&quot;]]&gt;\"/>\n"
            " </Groups>\n"
            " <Devices>\n"
            "  <Device ID=\"id\" Description=\"tab&#x9;lf&#xa;\" IP=\"10.0.0.1\" Group=\"g&amp;1\" DeviceName=\"n\"/>\n"
            " </Devices>\n"
            "</PyloVKT_DB>\n";
        QCOMPARE(output, expected);
    }

    void refusesTextXmlCannotCarry()
    {
        QByteArray output("kept");
        // U+0007 cannot appear in XML 1.0 even as a reference, so the write fails and the buffer
        // keeps its old bytes.
        const DataObjList list{device("10.0.0.1", "id", "n", QStringLiteral("bell\u0007"))};
        QCOMPARE(dataObjListToDevListXML(list, output), -1);
        QCOMPARE(output, QByteArray("kept"));
    }

    // Readers split the Group attribute at " | " and drop parts holding a
    // bar: such a membership would come back as other groups or not at all.
    void refusesMembershipOfGroupNameWithBar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("separator inside") << "A | B";
        QTest::newRow("bare bar") << "A|B";
        QTest::newRow("trailing bar") << "A |";
    }

    void refusesMembershipOfGroupNameWithBar()
    {
        QFETCH(QString, name);
        QByteArray output("kept");
        // The valid membership to C sits beside the bad one, which shows that a single refused
        // membership fails the whole write.
        const DataObjList list{group(name), group("C"), device("10.0.0.1"), membership("C", "10.0.0.1"),
                               membership(name, "10.0.0.1")};
        QCOMPARE(dataObjListToDevListXML(list, output), -1);
        QCOMPARE(output, QByteArray("kept"));
    }

    void groupNameWithBarTravelsWithoutMemberships()
    {
        // The bar in a group name is harmless when no membership points to that group. The
        // membership to C is still written and read back, although no group C is in the list.
        const DataObjList list{group("A | B", "d"), device("10.0.0.1"), membership("C", "10.0.0.1")};
        QByteArray xml;
        QCOMPARE(dataObjListToDevListXML(list, xml), 0);
        DataObjList back;
        QCOMPARE(devListXMLtoDataObjList(xml, "bob", back), 0);
        QCOMPARE(describe(back), QStringLiteral("G A | B/d\nD 10.0.0.1///\nO C>10.0.0.1"));
    }

    void membershipSelection_data()
    {
        QTest::addColumn<DataObjList>("list");
        QTest::addColumn<QStringList>("groups");

        // Both memberships of one device are joined with " | " into a single Group value.
        QTest::newRow("every membership")
            << DataObjList{device("ip1"), membership("g1", "ip1"), membership("g2", "ip1")}
            << QStringList{"g1 | g2"};
        // With two devices sharing an IP, only the first gets the membership; the second's Group
        // is empty.
        QTest::newRow("membership serves one device")
            << DataObjList{device("ip1"), device("ip1"), membership("g1", "ip1")}
            << QStringList{"g1", ""};
        // Memberships may come before their devices; the Group values follow the order of the
        // devices.
        QTest::newRow("membership before device")
            << DataObjList{membership("g1", "ip2"), membership("g0", "ip1"), device("ip1"), device("ip2")}
            << QStringList{"g0", "g1"};
        QTest::newRow("other mapping type")
            << DataObjList{device("ip1"), membership("g1", "ip1", "1")} << QStringList{""};
        // Member tags are matched to IPs with case sensitivity, so "ip-a" does not reach "IP-A".
        QTest::newRow("member tag case differs")
            << DataObjList{device("IP-A"), membership("g1", "ip-a")} << QStringList{""};
        QTest::newRow("no membership") << DataObjList{device("ip1")} << QStringList{""};
    }

    void membershipSelection()
    {
        QFETCH(DataObjList, list);
        QFETCH(QStringList, groups);
        const DataObjList before = list;
        QByteArray output;
        QCOMPARE(dataObjListToDevListXML(list, output), 0);
        QCOMPARE(writtenDeviceGroups(output), groups);
        // The input list still holds the same record pointers in the same order after writing.
        QCOMPARE(list, before);
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");

        const QByteArray groups = " <Groups>\n  <Group Name=\"g1\" Description=\"d1\"/>\n </Groups>\n";
        // Builds a list with group g1 and one device whose raw Group attribute text is appended.
        auto withDevice = [&](const QByteArray &groupAttribute) {
            return devList(groups + " <Devices>\n  <Device IP=\"1.2.3.4\" ID=\"x\" DeviceName=\"n\" Description=\"d\""
                           + groupAttribute + "/>\n </Devices>\n");
        };
        const QString g1 = QStringLiteral("G g1/d1\n");
        const QString dev = QStringLiteral("D 1.2.3.4/x/n/d");

        QTest::newRow("no group attribute") << withDevice("") << g1 + dev;
        QTest::newRow("empty group") << withDevice(" Group=\"\"") << g1 + dev;
        QTest::newRow("one group") << withDevice(" Group=\"g1\"") << g1 + dev + "\nO g1>1.2.3.4";
        QTest::newRow("two groups") << withDevice(" Group=\"g1 | g 2\"")
                                    << g1 + dev + "\nO g1>1.2.3.4\nO g 2>1.2.3.4";
        // The split leaves an empty part after the separator, which is read as a membership to a
        // group with an empty name.
        QTest::newRow("trailing separator") << withDevice(" Group=\"g1 | \"")
                                            << g1 + dev + "\nO g1>1.2.3.4\nO >1.2.3.4";
        // With no " | " to split at, the whole value is one part holding a bar, so it is dropped.
        // "g1 || g2" fails the same way, since "||" contains no space-bar-space.
        QTest::newRow("bare bar") << withDevice(" Group=\"g1|g2\"") << g1 + dev;
        QTest::newRow("double bar") << withDevice(" Group=\"g1 || g2\"") << g1 + dev;
        // Missing attributes read as empty strings.
        QTest::newRow("missing attributes")
            << devList(" <Groups><Group/></Groups>\n <Devices><Device/></Devices>\n") << "G /\nD ///";
        // Unknown children inside a container are skipped, and a second Devices container is
        // ignored.
        QTest::newRow("other elements skipped, extra children ignored")
            << devList(" <Groups><X/><Group Name=\"a\"/></Groups>\n <Devices><Device IP=\"i\"/><Y/></Devices>\n"
                       " <Devices><Device IP=\"late\"/></Devices>\n")
            << "G a/\nD i///";
        QTest::newRow("comment and processing instruction hide nothing")
            << devList(" <Groups><!-- c --><Group Name=\"a\"/><?pi x?><Group Name=\"b\"/></Groups>\n"
                       " <Devices><!-- c --><Device IP=\"i\"/>text<Device IP=\"j\"/></Devices>\n")
            << "G a/\nG b/\nD i///\nD j///";
        // Comments, processing instructions and white space carry nothing of
        // a list: they hide no container, wherever an editor put them.
        const QByteArray containers =
            " <Groups><Group Name=\"a\"/></Groups>\n <Devices><Device IP=\"i\"/>"
            "<Device IP=\"j\"/></Devices>\n";
        const QString aij = QStringLiteral("G a/\nD i///\nD j///");
        QTest::newRow("comment before groups")
            << devList(" <!-- edited by hand -->\n" + containers) << aij;
        QTest::newRow("processing instruction before groups")
            << devList(" <?editor saved-by=\"hand\"?>\n" + containers) << aij;
        const QByteArray between =
            " <Groups><Group Name=\"a\"/></Groups>\n <!-- devices -->\n <?pi?>\n"
            " <Devices><Device IP=\"i\"/>\n  <!-- next -->\n  <Device IP=\"j\"/></Devices>\n";
        QTest::newRow("comment between containers and between devices") << devList(between) << aij;
        // Entity and character references are decoded, including &#xd; to a carriage return.
        QTest::newRow("escaped values")
            << devList(" <Groups><Group Name=\"a&amp;b&lt;c&quot;d\" Description=\"t&#x9;l&#xa;r&#xd;\"/></Groups>\n"
                       " <Devices/>\n")
            << "G a&b<c\"d/t\tl\nr\r";
    }

    void read()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        DataObjList list;
        QCOMPARE(devListXMLtoDataObjList(input, "alice", list), 0);
        QCOMPARE(describe(list), expected);
        for (const pDataObj &record : list) {
            // Each record read is marked dirty and carries the owner passed in. The owner field's
            // key differs per record type.
            QVERIFY(record->isDirty());
            const int ownerKey = record->typeName() == "Group" ? int(GroupData::e_owner)
                                 : record->typeName() == "Device" ? int(DeviceData::e_owner)
                                                                  : int(Ownership::e_owner);
            QCOMPARE(record->value(ownerKey), QStringLiteral("alice"));
        }
    }

    void readFailure_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("owner");

        const QByteArray containers = " <Groups><Group Name=\"g\"/></Groups>\n <Devices/>\n";
        // Each row must return -1, whether the document is unparsable, has the wrong root or
        // version, has an empty owner, or has disallowed content around the containers.
        QTest::newRow("empty input") << QByteArray() << "alice";
        QTest::newRow("not well-formed") << QByteArray("<PyloVKT_DB Version=\"1.0\"><Groups>") << "alice";
        QTest::newRow("wrong root") << QByteArray("<Other Version=\"1.0\"><Groups/><Devices/></Other>") << "alice";
        QTest::newRow("data set version")
            << QByteArray("<PyloVKT_DB Version=\"1.1\"><Groups/><Devices/></PyloVKT_DB>") << "alice";
        QTest::newRow("no version") << QByteArray("<PyloVKT_DB><Groups/><Devices/></PyloVKT_DB>") << "alice";
        QTest::newRow("empty owner") << devList(containers) << "";
        QTest::newRow("groups missing") << devList(" <!-- c -->\n <Devices/>\n") << "alice";
        QTest::newRow("element before groups") << devList(" <Note/>\n" + containers) << "alice";
        QTest::newRow("text before groups") << devList(" x\n" + containers) << "alice";
        // A CDATA section counts as content even when it holds only white space, unlike a comment.
        QTest::newRow("white-space CDATA section before groups")
            << devList(" <![CDATA[ ]]>\n" + containers) << "alice";
        QTest::newRow("devices first")
            << devList(" <Devices/>\n <Groups><Group Name=\"g\"/></Groups>\n") << "alice";
        QTest::newRow("devices missing") << devList(" <Groups><Group Name=\"g\"/></Groups>\n") << "alice";
        QTest::newRow("text between containers")
            << devList(" <Groups><Group Name=\"g\"/></Groups>x<Devices/>\n") << "alice";
        // A document type declaration is refused even though the document is well-formed.
        QTest::newRow("document type declaration")
            << QByteArray("<?xml version='1.0'?>\n<!DOCTYPE PyloVKT_DB [<!ENTITY e \"g\">]>\n"
                          "<PyloVKT_DB Version=\"1.0\"><Groups><Group Name=\"&e;\"/></Groups><Devices/></PyloVKT_DB>")
            << "alice";
    }

    void readFailure()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, owner);
        // The list is pre-loaded so the comparison shows a failed read leaves it untouched.
        const pDataObj existing = group("kept");
        DataObjList list{existing};
        QCOMPARE(devListXMLtoDataObjList(input, owner, list), -1);
        QCOMPARE(list, DataObjList{existing});
    }

    // The reader's parser drops white-space text; a document built otherwise
    // keeps it, and it counts as little as a comment does. A CDATA section
    // and other text are content.
    void rootPartsSkipWhatCarriesNothing()
    {
        // The DOM is built by hand because the reader's parser would drop the white-space text
        // these nodes test.
        QDomDocument doc;
        QDomElement root = doc.createElement(QStringLiteral("PyloVKT_DB"));
        doc.appendChild(root);
        root.appendChild(doc.createTextNode(QStringLiteral("\n \t\r")));
        root.appendChild(doc.createComment(QStringLiteral("c")));
        root.appendChild(
            doc.createProcessingInstruction(QStringLiteral("pi"), QStringLiteral("x")));
        root.appendChild(doc.createElement(QStringLiteral("Groups")));
        root.appendChild(doc.createTextNode(QStringLiteral("  ")));
        root.appendChild(doc.createCDATASection(QStringLiteral(" ")));
        root.appendChild(doc.createElement(QStringLiteral("Devices")));
        root.appendChild(doc.createTextNode(QStringLiteral(" x ")));
        // U+00A0 is not XML white space, so this text node counts as content.
        root.appendChild(doc.createTextNode(QStringLiteral("\u00a0")));

        QStringList parts;
        for (const QDomNode &part : devListRootParts(root))
            parts << part.nodeName() + u':' + part.nodeValue();
        // The white-space text, the comment and the processing instruction are dropped. The
        // containers, the CDATA section and the non-white text are kept in document order.
        QCOMPARE(parts, (QStringList {"Groups:", "#cdata-section: ", "Devices:", "#text: x ",
                                      QStringLiteral("#text:\u00a0")}));
    }

    void exportThenImportKeepsEverything()
    {
        const DataObjList original{
            group("Lobby & Hall", "ground <floor>"), group("Upstairs", "quote \" and tab\t"),
            device("10.0.0.1", "A1", "Screen 1", "line\nbreak"), device("10.0.0.2", "A2", "Screen 2", ""),
            membership("Lobby & Hall", "10.0.0.1"), membership("Upstairs", "10.0.0.1"),
            membership("Upstairs", "10.0.0.2"),
        };
        QByteArray xml;
        QCOMPARE(dataObjListToDevListXML(original, xml), 0);

        DataObjList back;
        QCOMPARE(devListXMLtoDataObjList(xml, "bob", back), 0);
        // The reader emits all groups first, then each device followed by its memberships in
        // Group-attribute order.
        QCOMPARE(describe(back), QStringLiteral("G Lobby & Hall/ground <floor>\n"
                                                "G Upstairs/quote \" and tab\t\n"
                                                "D 10.0.0.1/A1/Screen 1/line\nbreak\n"
                                                "O Lobby & Hall>10.0.0.1\n"
                                                "O Upstairs>10.0.0.1\n"
                                                "D 10.0.0.2/A2/Screen 2/\n"
                                                "O Upstairs>10.0.0.2"));
        const DeviceData *first = DeviceData::castDataObj(back.at(2));
        QVERIFY(first);
        // The type comes back as "Quenta", not the "Other" that device() set, and DN reads as
        // "NULL".
        QCOMPARE(first->value(DeviceData::e_device_type), QStringLiteral("Quenta"));
        QCOMPARE(first->value(DeviceData::e_DN), QStringLiteral("NULL"));
        const Ownership *tie = Ownership::castDataObj(back.at(3));
        QVERIFY(tie);
        // Memberships read back get mapping type "2".
        QCOMPARE(tie->value(Ownership::e_mapping_type), QStringLiteral("2"));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestDevListXml)
#include "tst_devlistxml.moc"
