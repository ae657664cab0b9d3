/*
 * Tests the data-set XML format from both directions. On the write side it covers the exact bytes
 * of whole-list writing, DataSetXmlWriter, which emits the same bytes in pieces, DataSetXmlStream,
 * which takes records or stored rows one at a time, and DataSetXmlText, which builds single items.
 * On the read side, dataObjXMLtoDataObjList fills several list forms, and helpers name and sniff
 * the root tag's version. Records are grouped into one container per kind, in order of each kind's
 * first appearance. Optional opts and statuses become opt and err_code attributes. Many tests
 * check a path against the whole-list writer, so every path gives identical bytes, and a refused
 * input leaves the output untouched.
 */
#include "model/AccessSessionData.h"
#include "model/BatchDescriptorData.h"
#include "model/DataObjSink.h"
#include "model/DataSetXml.h"
#include "model/DataSetXmlKinds.h"
#include "model/DataSetXmlStream.h"
#include "model/DataSetXmlText.h"
#include "model/DataSetXmlWriter.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "model/XmlTextWriter.h"

#include "tests/support/TestDataRow.h"

#include <QtTest>

#include <limits>

namespace {
// The XML declaration, 39 bytes including its newline, that begins every written document.
const QByteArray kHead = "<?xml version='1.0' encoding='UTF-8'?>\n";

// Sets values by column index. Columns left unset keep the kind's defaults, such as login_info
// "Local User", user_class "2" and DN "NULL" in the expected bytes.
template <typename Kind>
pDataObj make(const QList<QPair<int, QString>> &values = {})
{
    pDataObj record(new Kind);
    for (const auto &value : values)
        record->setValueAt(value.first, value.second);
    return record;
}

// The DN defaults to the text "NULL", matching the DN a written group shows.
pDataObj group(const QString &name, const QString &dn = QStringLiteral("NULL"))
{
    return make<GroupData>({{GroupData::e_group_name, name}, {GroupData::e_DN, dn}});
}

pDataObj device(const QString &ip) { return make<DeviceData>({{DeviceData::e_ip, ip}}); }

// Any non-zero result becomes the text "failed", so a failed write shows up as a byte mismatch in
// QCOMPARE rather than as partial output.
QByteArray write(const DataObjList &records, const QList<int> *statuses = nullptr)
{
    QByteArray out;
    if (dataObjListToDataObjXML(records, statuses, out) != 0)
        return QByteArray("failed");
    return out;
}

// Wraps a body in the version 1.1 root start and end tags after the declaration, to build expected
// bytes.
QByteArray document(const QByteArray &body)
{
    return kHead + "<PyloVKT_DB Version=\"1.1\">\n" + body + "</PyloVKT_DB>\n";
}

// Writes the records a read hands over one by one.
class StreamedReply : public DataObjSink
{
public:
    // add is called before the && so every record is still offered after a failure. written stays
    // false once any add has failed.
    void take(const pDataObj &record) override { written = stream.add(record, xml) && written; }

    DataSetXmlStream stream;
    QByteArray xml;
    bool written = true;
};

// A device row of plain values with `value` in its description.
TestDataRow deviceRow(const QByteArray &value)
{
    // Twelve byte columns "v0".."v11", with the description column replaced by the given bytes.
    TestDataRow row;
    for (int column = 0; column < 12; ++column)
        row.bytes << "v" + QByteArray::number(column);
    row.bytes[DeviceData::e_description] = value;
    return row;
}

// The column values in order, used to compare records after a round trip.
QStringList valuesOf(const pDataObj &record)
{
    QStringList values;
    for (const DataObj::Entry &entry : record->values())
        values << entry.value;
    return values;
}
}

class TestDataSetXml : public QObject
{
    Q_OBJECT

private slots:
    // Containers are indented one space and items two. Every attribute of a kind is written, even
    // when empty. Swap attributes appear only once a swap value is set. No ownership DN is
    // written, even when swp_DN is set. Access-session records are skipped, which leaves the empty
    // document. Tab, LF and CR become character references. Quote, ampersand and less-than are
    // escaped. '>' is left alone except after "]]", where it becomes &gt;. Non-ASCII text goes out
    // as raw UTF-8.
    void writesExactBytes_data()
    {
        QTest::addColumn<DataObjList>("records");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("empty") << DataObjList() << (kHead + "<PyloVKT_DB Version=\"1.1\"/>\n");
        QTest::newRow("user") << DataObjList{make<UserData>({{0, "ann"}})}
                              << document(" <User>\n  <User user_name=\"ann\" credential=\"\" profile=\"\" "
                                          "last_login=\"\" login_info=\"Local User\" user_class=\"2\" "
                                          "extension1=\"\"/>\n </User>\n");
        QTest::newRow("group") << DataObjList{group("g")}
                               << document(" <Groups>\n  <Group group_name=\"g\" description=\"\" owner=\"\" "
                                           "modified_time=\"\" DN=\"NULL\" extension1=\"\"/>\n </Groups>\n");
        QTest::newRow("device") << DataObjList{device("10.0.0.1")}
                                << document(" <Devices>\n  <Device ip=\"10.0.0.1\" device_id=\"\" device_name=\"\" "
                                            "description=\"\" wifi_mac=\"\" lan_mac=\"\" device_type=\"\" "
                                            "access_token=\"\" owner=\"\" modified_time=\"\" DN=\"NULL\" "
                                            "extension1=\"\"/>\n </Devices>\n");
        QTest::newRow("ownership") << DataObjList{make<Ownership>({{Ownership::e_owner_tag, "g"}})}
                                   << document(" <Ownerships>\n  <Ownership owner_DN=\"\" member_DN=\"\" "
                                               "owner_tag=\"g\" member_tag=\"\" mapping_type=\"\" owner=\"\" "
                                               "extension1=\"\"/>\n </Ownerships>\n");
        QTest::newRow("ownership with swap")
            << DataObjList{make<Ownership>({{Ownership::e_swp_owner_tag, "s"}, {Ownership::e_swp_DN, "9"}})}
            << document(" <Ownerships>\n  <Ownership owner_DN=\"\" member_DN=\"\" owner_tag=\"\" member_tag=\"\" "
                        "mapping_type=\"\" owner=\"\" extension1=\"\" swp_owner_DN=\"\" swp_member_DN=\"\" "
                        "swp_owner_tag=\"s\" swp_member_tag=\"\" swp_mapping_type=\"\" swp_owner=\"\"/>\n"
                        " </Ownerships>\n");
        QTest::newRow("batch descriptor")
            << DataObjList{make<BatchDescriptorData>()}
            << document(" <BatchDesc>\n  <BatchDesc type=\"None\" size=\"0\" data=\"\"/>\n </BatchDesc>\n");
        QTest::newRow("access session only") << DataObjList{make<AccessSessionData>()}
                                             << (kHead + "<PyloVKT_DB Version=\"1.1\"/>\n");
        QTest::newRow("escaping")
            << DataObjList{group("t\tl\nc\r q\" a& l< g> x]]>")}
            << document(" <Groups>\n  <Group group_name=\"t&#x9;l&#xa;c&#xd; q&quot; a&amp; l&lt; g> x]]&gt;\" "
                        "description=\"\" owner=\"\" modified_time=\"\" DN=\"NULL\" extension1=\"\"/>\n"
                        " </Groups>\n");
        QTest::newRow("utf-8") << DataObjList{group(QStringLiteral("Gr\u00fc\u00dfe"))}
                               << document(" <Groups>\n  <Group group_name=\"Gr\xc3\xbc\xc3\x9f" "e\" description=\"\" "
                                           "owner=\"\" modified_time=\"\" DN=\"NULL\" extension1=\"\"/>\n"
                                           " </Groups>\n");
    }

    void writesExactBytes()
    {
        QFETCH(DataObjList, records);
        QFETCH(QByteArray, expected);
        QCOMPARE(write(records), expected);
    }

    // The 39-byte declaration plus the 28-byte self-closed root line gives 67 bytes.
    void emptyDocumentIs67Bytes() { QCOMPARE(write({}).size(), 67); }

    // e_write is written as opt "W" and e_check as "CHK". e_none writes no opt attribute, and the
    // unknown value 9 writes an empty opt. Each err_code comes from the status at the same
    // position.
    void writesOptAndStatus()
    {
        const DataSetItemList items = {{DataSet::e_write, group("a")},
                                       {DataSet::e_none, group("b")},
                                       {DataSet::e_check, group("c")},
                                       {9, group("d")}};
        const QList<int> statuses = {0, -4, 1, -14};
        QByteArray out;
        QCOMPARE(dataObjListToDataObjXML(items, &statuses, out), 0);
        const QByteArray tail = "description=\"\" owner=\"\" modified_time=\"\" DN=\"NULL\" extension1=\"\"";
        QCOMPARE(out, document(" <Groups>\n"
                               "  <Group group_name=\"a\" " + tail + " opt=\"W\" err_code=\"0\"/>\n"
                               "  <Group group_name=\"b\" " + tail + " err_code=\"-4\"/>\n"
                               "  <Group group_name=\"c\" " + tail + " opt=\"CHK\" err_code=\"1\"/>\n"
                               "  <Group group_name=\"d\" " + tail + " opt=\"\" err_code=\"-14\"/>\n"
                               " </Groups>\n"));
    }

    void statusListOfOtherLengthFails_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("shorter") << QList<int>{0};
        QTest::newRow("longer") << QList<int>{0, 0, 0};
    }

    // The statuses list must be as long as the records list. Otherwise the call returns -1 and
    // leaves out unchanged, with no partial output.
    void statusListOfOtherLengthFails()
    {
        QFETCH(QList<int>, statuses);
        QByteArray out("kept");
        QCOMPARE(dataObjListToDataObjXML(DataObjList{group("a"), group("b")}, &statuses, out), -1);
        QCOMPARE(out, QByteArray("kept"));
    }

    void valueXmlCannotCarryFails()
    {
        QByteArray out("kept");
        // U+0007 cannot appear in an XML 1.0 document. The whole write is refused before anything
        // is appended.
        QCOMPARE(dataObjListToDataObjXML(DataObjList{group(QStringLiteral("bell\u0007"))}, nullptr, out), -1);
        QCOMPARE(out, QByteArray("kept"));
    }

    void valuesAreEscapedAsUtf8_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("markup") << QStringLiteral("a&b<c>\"d'e");
        QTest::newRow("cdata end") << QStringLiteral("]]> ]> ]]]>");
        QTest::newRow("white space") << QStringLiteral("tab\tline\nreturn\r");
        QTest::newRow("two-byte") << QStringLiteral("Gr\u00FC\u00DFe");
        QTest::newRow("three-byte") << QStringLiteral("\u65E5\u672C \uFFFD");
        QTest::newRow("surrogate pair") << QStringLiteral("\U0001F600x");
    }

    // The same bytes as the element writer: escaped text as UTF-8.
    void valuesAreEscapedAsUtf8()
    {
        QFETCH(QString, value);
        const QByteArray expected = XmlTextWriter::escapeAttribute(value).toUtf8();
        const QByteArray out = write({group(value)});
        QVERIFY2(out.contains("group_name=\"" + expected + "\" description"), out.constData());
    }

    void writesTheSameInPiecesOfAnySize_data()
    {
        QTest::addColumn<qsizetype>("pieceSize");
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("odd") << qsizetype(37);
        QTest::newRow("larger than an item") << qsizetype(1000);
    }

    // Thirty rounds give 60 items and 60 statuses. Groups (for every i divisible by 3) and devices
    // alternate with ownerships, so the output must regroup them by kind. Each writeNext must add
    // at least pieceSize bytes unless it reaches the end, and once at the end it returns false.
    void writesTheSameInPiecesOfAnySize()
    {
        QFETCH(qsizetype, pieceSize);
        DataObjXmlItemList items;
        QList<int> statuses;
        for (int i = 0; i < 30; ++i) {
            items.append({true, i % 3 ? device(QStringLiteral("10.0.0.%1").arg(i)) : group(QString::number(i)), 0});
            items.append({false, make<Ownership>({{Ownership::e_owner_tag, QString::number(i)}}), DataSet::e_write});
            statuses << -i << i;
        }
        QByteArray whole;
        QCOMPARE(writeDataSetXml(items, &statuses, whole), 0);
        DataSetXmlWriter writer(items, &statuses);
        QVERIFY(writer.isValid());
        QByteArray pieces;
        int calls = 0;
        while (!writer.atEnd()) {
            const qsizetype before = pieces.size();
            QVERIFY(writer.writeNext(pieces, pieceSize));
            QVERIFY(pieces.size() - before >= pieceSize || writer.atEnd());
            ++calls;
        }
        QVERIFY(!writer.writeNext(pieces, pieceSize));
        QCOMPARE(pieces, whole);
        // More than one call shows the writer really split its output.
        QVERIFY(calls > 1);
    }

    // A reply of the whole data holds each record only until it is written.
    void writerLetsRecordsGoOnceWritten()
    {
        pDataObj first = group("first");
        pDataObj second = device("10.0.0.1");
        const QWeakPointer<DataObj> firstSeen = first;
        const QWeakPointer<DataObj> secondSeen = second;
        DataSetXmlWriter writer({{true, first, 0}, {true, second, 0}});
        // After these resets, the writer holds the only references, so the weak pointers show when
        // it releases each record.
        first.reset();
        second.reset();
        QByteArray out;
        // The head, the container and the first group.
        while (firstSeen && !writer.atEnd())
            writer.writeNext(out, 1);
        QVERIFY(!firstSeen);
        QVERIFY(secondSeen);
        QVERIFY(!out.contains("<Device"));
        // The largest piece size writes everything left in one call, after which the second record
        // is freed too.
        writer.writeNext(out, std::numeric_limits<qsizetype>::max());
        QVERIFY(!secondSeen);
    }

    // Both writers are invalid: one has too few statuses, the other a value XML cannot carry. Each
    // reports atEnd at once and appends nothing, because the check happens before any output.
    void writerOfBadInputWritesNothing()
    {
        const QList<int> statuses = {0};
        DataSetXmlWriter shortStatuses({{true, group("a"), 0}, {true, group("b"), 0}}, &statuses);
        DataSetXmlWriter badValue({{true, group(QStringLiteral("bell\u0007")), 0}});
        for (DataSetXmlWriter *writer : {&shortStatuses, &badValue}) {
            QByteArray out;
            QVERIFY(!writer->isValid());
            QVERIFY(writer->atEnd());
            QVERIFY(!writer->writeNext(out, 100));
            QVERIFY(out.isEmpty());
        }
    }

    // A list handed over in the sink's order and written record by record
    // gives the bytes of the list written whole.
    void streamWritesWhatTheListWriterWrites_data()
    {
        QTest::addColumn<DataObjList>("records");
        const QString tricky = QStringLiteral("a\tb \"q\" & <l> ]]> \u00e9 \U0001F600");
        pDataObj swapped = make<Ownership>({{Ownership::e_owner_tag, "g1"}, {Ownership::e_swp_owner_tag, "g2"},
                                            {Ownership::e_swp_owner, tricky}});
        QTest::newRow("nothing") << DataObjList();
        QTest::newRow("one kind") << DataObjList{group("a"), group("b")};
        QTest::newRow("kinds interleaved")
            << DataObjList{group("g1"), device("10.0.0.1"), swapped, group("g2"),
                           device("10.0.0.2"), make<Ownership>({{Ownership::e_owner_tag, "g2"}})};
        QTest::newRow("escapes and records of no kind")
            << DataObjList{make<AccessSessionData>(), group(tricky), pDataObj(), device(tricky),
                           make<UserData>({{0, tricky}})};
        QTest::newRow("only records of no kind") << DataObjList{pDataObj(), make<AccessSessionData>()};
    }

    void streamWritesWhatTheListWriterWrites()
    {
        QFETCH(DataObjList, records);
        StreamedReply reply;
        reply.takeAll(records);
        // finish closes the open container and the root. Without it, the bytes would lack their
        // closing tags.
        reply.stream.finish(reply.xml);
        QVERIFY(reply.written);
        QCOMPARE(reply.xml, write(records));
    }

    void streamRefusesWhatItCannotWrite_data()
    {
        QTest::addColumn<DataObjList>("records");
        QTest::newRow("value XML cannot carry")
            << DataObjList{group("g"), group(QStringLiteral("bell\u0007"))};
        QTest::newRow("kind again after another")
            << DataObjList{group("g1"), device("10.0.0.1"), group("g2")};
    }

    // Every record but the last must be accepted. The refused last one leaves xml byte for byte as
    // it was, with no partial item. Once another kind has followed, a kind's container cannot be
    // reopened.
    void streamRefusesWhatItCannotWrite()
    {
        QFETCH(DataObjList, records);
        DataSetXmlStream stream;
        QByteArray xml;
        for (qsizetype i = 0; i + 1 < records.size(); ++i)
            QVERIFY(stream.add(records.at(i), xml));
        const QByteArray before = xml;
        QVERIFY(!stream.add(records.last(), xml));
        QCOMPARE(xml, before);
    }

    // A stored row is written from its bytes where they are plain UTF-8,
    // else from its texts: always the bytes of the record it makes, and
    // refused where that record is refused.
    void rowItemIsTheRecordItem_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("writable");
        QTest::newRow("ascii") << QByteArray("screen 10.0.0.1") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("markup") << QByteArray("a&b<c>\"d'e") << true;
        QTest::newRow("cdata end") << QByteArray("]]> ]> ]]]> ]a]>") << true;
        QTest::newRow("white space") << QByteArray("tab\tline\nreturn\r") << true;
        QTest::newRow("two-byte") << QByteArray("Gr\xC3\xBC\xC3\x9F" "e") << true;
        QTest::newRow("three-byte") << QByteArray("\xE6\x97\xA5\xE6\x9C\xAC \xEF\xBF\xBD") << true;
        QTest::newRow("four-byte") << QByteArray("\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("delete") << QByteArray("a\x7F" "b") << true;
        QTest::newRow("overlong") << QByteArray("a\xC0\xAF" "b") << true;
        QTest::newRow("stray continuation") << QByteArray("a\x80" "b") << true;
        QTest::newRow("cut short") << QByteArray("a\xE6\x97") << true;
        QTest::newRow("cut by another lead") << QByteArray("\xE6\xC3\xBC") << true;
        QTest::newRow("three-byte overlong") << QByteArray("\xE0\x9F\xBF") << true;
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << true;
        QTest::newRow("no lead") << QByteArray("\xF8\x88\x80\x80\x80") << true;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << true;
        QTest::newRow("U+FFFE") << QByteArray("a\xEF\xBF\xBE") << false;
        QTest::newRow("U+FFFF") << QByteArray("\xEF\xBF\xBF") << false;
        QTest::newRow("control") << QByteArray("bell\x07") << false;
        QTest::newRow("nul") << QByteArray("a\0b", 3) << false;
    }

    void rowItemIsTheRecordItem()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, writable);
        // The integer kind used by DataSetXmlText for device records.
        const int kind = dataSetXmlKindOfType(DeviceData::kTypeName);
        const TestDataRow row = deviceRow(value);
        const pDataObj record = row.record(kind);
        // The record-level check must agree with the row-level append on every row.
        QCOMPARE(DataSetXmlText::isWritable(kind, *record), writable);
        QByteArray fromRow("kept");
        QCOMPARE(DataSetXmlText::appendRowItem(fromRow, kind, row), writable);
        if (!writable) {
            QCOMPARE(fromRow, QByteArray("kept"));
            return;
        }
        QByteArray fromRecord("kept");
        // The item built from the record, with both trailing pointers null, must give exactly the
        // row's bytes.
        DataSetXmlText::appendItem(fromRecord, kind, *record, nullptr, nullptr);
        QCOMPARE(fromRow, fromRecord);
    }

    // Rows of other shapes: values read as texts, keys past the row's
    // columns, an ownership carrying swap values.
    void rowItemOfOtherShapes_data()
    {
        QTest::addColumn<QByteArray>("typeName");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("textColumn");
        QTest::newRow("a number read as text") << QByteArray(DeviceData::kTypeName) << 12 << 10;
        QTest::newRow("fewer columns than keys") << QByteArray(DeviceData::kTypeName) << 7 << -1;
        QTest::newRow("ownership of the storage's columns")
            << QByteArray(Ownership::kTypeName) << 8 << -1;
        QTest::newRow("ownership with swap values") << QByteArray(Ownership::kTypeName) << 15 << -1;
        QTest::newRow("ownership, swap tag read as text")
            << QByteArray(Ownership::kTypeName) << 15 << int(Ownership::e_swp_owner_tag);
    }

    void rowItemOfOtherShapes()
    {
        QFETCH(QByteArray, typeName);
        QFETCH(int, columns);
        QFETCH(int, textColumn);
        TestDataRow row;
        for (int column = 0; column < columns; ++column)
            row.bytes << "c" + QByteArray::number(column) + "&";
        if (textColumn >= 0)
            row.textOnly.insert(textColumn, QStringLiteral("1.5"));
        const int kind = dataSetXmlKindOfType(typeName);
        const pDataObj record = row.record(kind);
        QByteArray fromRow;
        QVERIFY(DataSetXmlText::appendRowItem(fromRow, kind, row));
        QByteArray fromRecord;
        DataSetXmlText::appendItem(fromRecord, kind, *record, nullptr, nullptr);
        QCOMPARE(fromRow, fromRecord);
        // With 15 non-empty columns the swap tag is set, so swap attributes must appear.
        if (columns == 15)
            QVERIFY(fromRow.contains(" swp_owner_tag=\""));
    }

    // Rows and records fed to one stream in the sink's order give the bytes
    // of the list of the records written whole.
    void streamWritesRowsAsTheListWriter()
    {
        const TestDataRow plain = deviceRow("d1");
        const TestDataRow escaped = deviceRow("<\xC3\xBC & \xE6\x97\xA5>");
        const TestDataRow replaced = deviceRow("bad \xC0\xAF");
        TestDataRow tie;
        for (int column = 0; column < 8; ++column)
            tie.bytes << QByteArray::number(column);
        DataSetXmlStream stream;
        QByteArray xml;
        QVERIFY(stream.add(group("g1"), xml));
        QVERIFY(stream.addRow(DeviceData::kTypeName, plain, xml));
        QVERIFY(stream.addRow(DeviceData::kTypeName, escaped, xml));
        QVERIFY(stream.addRow(DeviceData::kTypeName, replaced, xml));
        QVERIFY(stream.addRow(Ownership::kTypeName, tie, xml));
        stream.finish(xml);
        const int deviceKind = dataSetXmlKindOfType(DeviceData::kTypeName);
        QCOMPARE(xml, write({group("g1"), plain.record(deviceKind), escaped.record(deviceKind),
                             replaced.record(deviceKind),
                             tie.record(dataSetXmlKindOfType(Ownership::kTypeName))}));
    }

    void streamRefusesRowItCannotWrite()
    {
        DataSetXmlStream stream;
        QByteArray xml;
        // Once the bell row is refused, an empty ownership row is still accepted, which closes the
        // device container. A later device row is then refused because its kind has come again
        // after another.
        QVERIFY(stream.addRow(DeviceData::kTypeName, deviceRow("d1"), xml));
        QVERIFY(!stream.addRow(DeviceData::kTypeName, deviceRow("bell\x07"), xml));
        QVERIFY(stream.addRow(Ownership::kTypeName, TestDataRow(), xml));
        QVERIFY(!stream.addRow(DeviceData::kTypeName, deviceRow("d2"), xml));
    }

    void skippedRecordKeepsItsStatusPosition_data()
    {
        QTest::addColumn<pDataObj>("skipped");
        QTest::newRow("access session") << make<AccessSessionData>();
        QTest::newRow("null record") << pDataObj();
    }

    // A skipped record still uses up its position in the statuses. With {-1, -6} and the skipped
    // record first, only the group is written, carrying -6, and reading gives one item with status
    // -6.
    void skippedRecordKeepsItsStatusPosition()
    {
        QFETCH(pDataObj, skipped);
        const DataObjList records = {skipped, group("g")};
        const QList<int> statuses = {-1, -6};
        QByteArray out;
        QCOMPARE(dataObjListToDataObjXML(records, &statuses, out), 0);
        QList<int> readStatuses;
        DataObjXmlItemList items;
        QCOMPARE(dataObjXMLtoDataObjList(out, items, &readStatuses), 0);
        QCOMPARE(items.size(), 1);
        QCOMPARE(readStatuses, QList<int>{-6});
    }

    // Containers follow each kind's first appearance. Reading returns records in document order,
    // so g2 comes back before the device, even though it came after it in the input.
    void containersInOrderOfFirstKind()
    {
        const DataObjList records = {group("g1"), device("1.2.3.4"), group("g2")};
        const QByteArray out = write(records);
        QVERIFY(out.indexOf("<Groups>") < out.indexOf("<Devices>"));
        DataObjList back;
        QCOMPARE(dataObjXMLtoDataObjList(out, back), 0);
        QCOMPARE(back.size(), 3);
        QCOMPARE(back.at(0)->value(GroupData::e_group_name), QStringLiteral("g1"));
        QCOMPARE(back.at(1)->value(GroupData::e_group_name), QStringLiteral("g2"));
        QCOMPARE(back.at(2)->typeName(), QStringLiteral("Device"));
    }

    // Values with tabs, newlines, CRLF, quotes, markup and four-byte characters must all come back
    // equal, column by column. A record read back must not be dirty.
    void roundTripKeepsEveryValue()
    {
        const QString tricky = QStringLiteral("a\tb\nc\r\nd \"q\" & <l> ]]> '\u00e9' \u7ec4 \U0001F600");
        pDataObj user = make<UserData>({{0, tricky}, {1, "cred"}, {5, "99"}});
        pDataObj grp = make<GroupData>({{0, tricky}, {1, "  blanks  "}, {4, "12"}});
        pDataObj dev = make<DeviceData>({{0, "10.0.0.9"}, {2, tricky}, {10, "3"}});
        pDataObj tie = make<Ownership>({{0, "1"}, {2, "g"}, {3, "10.0.0.9"}, {4, "2"}, {10, "s"}, {11, "m"}});
        pDataObj batch = make<BatchDescriptorData>({{0, "Group"}, {1, "3"}, {2, tricky}});
        const DataObjList records = {user, grp, dev, tie, batch};
        DataObjList back;
        QCOMPARE(dataObjXMLtoDataObjList(write(records), back), 0);
        QCOMPARE(back.size(), records.size());
        for (int i = 0; i < records.size(); ++i) {
            QCOMPARE(back.at(i)->typeName(), records.at(i)->typeName());
            QCOMPARE(valuesOf(back.at(i)), valuesOf(records.at(i)));
            QVERIFY(!back.at(i)->isDirty());
        }
    }

    void ownershipDnIsNotCarried()
    {
        const DataObjList records = {make<Ownership>({{Ownership::e_DN, "7"}, {Ownership::e_swp_DN, "8"},
                                                      {Ownership::e_swp_owner, "x"}})};
        DataObjList back;
        QCOMPARE(dataObjXMLtoDataObjList(write(records), back), 0);
        // Unlike a missing attribute, which reads as empty, both DN columns come back as "NULL".
        QCOMPARE(back.at(0)->value(Ownership::e_DN), QStringLiteral("NULL"));
        QCOMPARE(back.at(0)->value(Ownership::e_swp_DN), QStringLiteral("NULL"));
        // swp_owner_tag was empty, so no swap key travelled.
        QCOMPARE(back.at(0)->value(Ownership::e_swp_owner), QString(""));
    }

    // Reading is lenient. Unknown containers and wrongly named items are skipped. A container may
    // appear twice. Comments, processing instructions and text between elements are ignored. A
    // self-closed container holds no items.
    void readsLenientInput_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("missing attribute empties default")
            << QByteArray("<User><User user_name=\"u\"/></User>") << QStringList{"u"};
        QTest::newRow("unknown container and item skipped")
            << QByteArray("<Other><User user_name=\"x\"/></Other><User><Users user_name=\"y\"/>"
                          "<User user_name=\"u\"/></User>")
            << QStringList{"u"};
        QTest::newRow("container twice") << QByteArray("<User><User user_name=\"a\"/></User>"
                                                       "<User><User user_name=\"b\"/></User>")
                                         << QStringList{"a", "b"};
        QTest::newRow("comment between containers")
            << QByteArray("<User><User user_name=\"a\"/></User><!-- c --><User><User user_name=\"b\"/></User>")
            << QStringList{"a", "b"};
        QTest::newRow("comment first in container")
            << QByteArray("<User><!-- c --><User user_name=\"a\"/><?pi x?><User user_name=\"b\"/></User>")
            << QStringList{"a", "b"};
        QTest::newRow("text in container") << QByteArray("<User>text<User user_name=\"a\"/></User>")
                                           << QStringList{"a"};
        QTest::newRow("no items") << QByteArray("<User/>") << QStringList();
    }

    void readsLenientInput()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, names);
        DataObjXmlItemList items;
        // No XML declaration is needed; the root alone is enough.
        QCOMPARE(dataObjXMLtoDataObjList("<PyloVKT_DB Version=\"1.1\">" + body + "</PyloVKT_DB>", items), 0);
        QStringList read;
        for (const DataObjXmlItem &item : items) {
            read << item.data->value(UserData::e_user_name);
            // A missing attribute reads as empty, not as the kind's default.
            QCOMPARE(item.data->value(UserData::e_login_info), QString(""));
            // No opt attribute was given, so every item must be marked as having none.
            QVERIFY(item.noOpt);
        }
        QCOMPARE(read, names);
    }

    // Each row must be refused: empty input, non-XML, version 1.0, a missing version, another
    // root, and a document type declaration even when it is well-formed.
    void readFailures_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not xml") << QByteArray("User,Group");
        QTest::newRow("version 1.0") << QByteArray("<PyloVKT_DB Version=\"1.0\"><User><User/></User></PyloVKT_DB>");
        QTest::newRow("no version") << QByteArray("<PyloVKT_DB><User><User/></User></PyloVKT_DB>");
        QTest::newRow("other root") << QByteArray("<Pylo Version=\"1.1\"><User><User/></User></Pylo>");
        QTest::newRow("doctype") << QByteArray("<!DOCTYPE PyloVKT_DB [<!ENTITY e \"x\">]>"
                                               "<PyloVKT_DB Version=\"1.1\"><User><User user_name=\"&e;\"/>"
                                               "</User></PyloVKT_DB>");
    }

    void readFailures()
    {
        QFETCH(QByteArray, input);
        // The lists are filled beforehand to show that a failed read neither clears them nor
        // appends to them.
        DataObjXmlItemList items{DataObjXmlItem{true, group("before"), -1}};
        QList<int> statuses{5};
        QCOMPARE(dataObjXMLtoDataObjList(input, items, &statuses), -1);
        QCOMPARE(items.size(), 1);
        QCOMPARE(statuses, QList<int>{5});
    }

    // Opt codes read as W to 1, CU to 0, D to 2 and DALL to 3. Matching is case-sensitive, so "w"
    // gives -1, meaning no opt. A missing, empty or non-numeric err_code gives
    // StorageStatus::NoStatus.
    void readsOptAndStatus_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<int>("opt");
        QTest::addColumn<int>("status");
        QTest::newRow("write ok") << QByteArray("opt=\"W\" err_code=\"0\"") << 1 << 0;
        QTest::newRow("create user") << QByteArray("opt=\"CU\" err_code=\"2\"") << 0 << 2;
        QTest::newRow("delete all") << QByteArray("opt=\"DALL\" err_code=\"-4\"") << 3 << -4;
        QTest::newRow("lower-case opt") << QByteArray("opt=\"w\" err_code=\"-14\"") << -1 << -14;
        QTest::newRow("no status") << QByteArray("opt=\"D\"") << 2 << int(StorageStatus::NoStatus);
        QTest::newRow("garbled status") << QByteArray("opt=\"D\" err_code=\"ok\"") << 2
                                        << int(StorageStatus::NoStatus);
        QTest::newRow("empty status") << QByteArray("err_code=\"\"") << -1 << int(StorageStatus::NoStatus);
    }

    void readsOptAndStatus()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(int, opt);
        QFETCH(int, status);
        const QByteArray input = "<PyloVKT_DB Version=\"1.1\"><Groups><Group group_name=\"g\" " + attributes
                                 + "/></Groups></PyloVKT_DB>";
        DataObjXmlItemList items;
        QList<int> statuses;
        QCOMPARE(dataObjXMLtoDataObjList(input, items, &statuses), 0);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).opt, opt);
        QCOMPARE(items.at(0).noOpt, opt == -1);
        QCOMPARE(statuses, QList<int>{status});
    }

    // One document is read into two forms. A record list keeps only the item without an opt, yet
    // its statuses cover all three items in order. An item list keeps only the two items that
    // carry an opt.
    void formsKeepTheirItems()
    {
        const DataSetItemList written = {{DataSet::e_none, group("plain")},
                                         {DataSet::e_write, group("w")},
                                         {DataSet::e_delete, device("1.1.1.1")}};
        const QList<int> statusesIn = {0, -4, -6};
        QByteArray out;
        QCOMPARE(dataObjListToDataObjXML(written, &statusesIn, out), 0);

        DataObjList records;
        QList<int> statuses;
        QCOMPARE(dataObjXMLtoDataObjList(out, records, &statuses), 0);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0)->value(GroupData::e_group_name), QStringLiteral("plain"));
        QCOMPARE(statuses, statusesIn);

        DataSetItemList items;
        QCOMPARE(dataObjXMLtoDataObjList(out, items), 0);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).opt, int(DataSet::e_write));
        QCOMPARE(items.at(1).opt, int(DataSet::e_delete));
        QCOMPARE(items.at(1).data->typeName(), QStringLiteral("Device"));
    }

    // When a form has nothing to keep, its list is left as it was rather than cleared. This holds
    // for a record list reading an opt-only document and for an item list reading a document with
    // no opt.
    void formWithNothingToKeepLeavesList()
    {
        QByteArray out;
        QCOMPARE(dataObjListToDataObjXML(DataSetItemList{{DataSet::e_write, group("w")}}, nullptr, out), 0);
        const pDataObj mine = group("mine");
        DataObjList records{mine};
        QCOMPARE(dataObjXMLtoDataObjList(out, records), 0);
        QCOMPARE(records, DataObjList{mine});

        QCOMPARE(dataObjListToDataObjXML(DataObjList{group("r")}, nullptr, out), 0);
        DataSetItemList items{{DataSet::e_check, mine}};
        QCOMPARE(dataObjXMLtoDataObjList(out, items), 0);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).data, mine);
    }

    // The start tag can be built for any version. Only 1.1 is supported, so the list and the
    // joined form each hold just that one tag.
    void rootTags()
    {
        QCOMPARE(xmlRootStartTag(QStringLiteral("1.0")), QByteArray("<PyloVKT_DB Version=\"1.0\">"));
        QCOMPARE(supportedXmlVersions(), QStringList{"1.1"});
        QCOMPARE(currentXmlRootTag(), QByteArray("<PyloVKT_DB Version=\"1.1\">"));
        QCOMPARE(supportedXmlRootTagList(), QList<QByteArray>{"<PyloVKT_DB Version=\"1.1\">"});
        QCOMPARE(supportedXmlRootTags(), QByteArray("<PyloVKT_DB Version=\"1.1\">"));
    }

    // The version is read from the root start tag whatever its quoting, attribute order, spacing
    // or preceding comments, and even after 139 bytes of declaration and blanks. The text is
    // returned unvalidated, as with "11", ".5" or an unsupported "1.0". Nothing is found after a
    // NUL, under another or prefixed root, with a lower-case "version", after a document type
    // declaration, or in non-XML text.
    void sniffsVersion_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("version");

        QTest::newRow("empty data set") << write({}) << "1.1";
        QTest::newRow("empty device list")
            << QByteArray(kHead + "<PyloVKT_DB Version=\"1.0\">\n <Groups/>\n <Devices/>\n</PyloVKT_DB>\n") << "1.0";
        QTest::newRow("long data set") << write({group("g"), device("d")}) << "1.1";
        QTest::newRow("no digits before point") << QByteArray("<PyloVKT_DB Version=\".5\">") << ".5";
        // Any well-formed root tag: XML lets quotes, spaces and the order of
        // attributes vary.
        QTest::newRow("single quotes")
            << QByteArray(kHead + "<PyloVKT_DB Version='1.1'/>") << "1.1";
        QTest::newRow("other attribute first")
            << QByteArray(kHead + "<PyloVKT_DB a=\"b\" Version=\"1.1\"/>") << "1.1";
        QTest::newRow("spaces and line breaks")
            << QByteArray(kHead + "<PyloVKT_DB  Version = \"1.0\"\n>\n<Groups/>\n</PyloVKT_DB>")
            << "1.0";
        QTest::newRow("comment before the root")
            << QByteArray(kHead + "<!-- exported by hand -->\n<PyloVKT_DB Version=\"1.1\">")
            << "1.1";
        QTest::newRow("no point") << QByteArray("<PyloVKT_DB Version=\"11\">") << "11";
        QTest::newRow("beyond 128 bytes")
            << QByteArray(kHead + QByteArray(100, ' ') + "<PyloVKT_DB Version=\"1.1\">") << "1.1";
        QTest::newRow("after NUL") << QByteArray("x\0<PyloVKT_DB Version=\"1.1\">", 29) << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("short start tag") << QByteArray("<PyloVKT_DB Version=\"1.1\">") << "1.1";
        // What is not the system's root names no version.
        QTest::newRow("other root") << QByteArray(kHead + "<html Version=\"1.1\"/>") << QString();
        QTest::newRow("root in a comment")
            << QByteArray(kHead + "<!-- <PyloVKT_DB Version=\"1.1\"> -->\n<html/>") << QString();
        QTest::newRow("root without a version")
            << QByteArray("<PyloVKT_DB version=\"1.1\"/>") << QString();
        QTest::newRow("prefixed root")
            << QByteArray("<x:PyloVKT_DB xmlns:x=\"urn:x\" Version=\"1.1\"/>") << QString();
        QTest::newRow("document type declaration")
            << QByteArray(kHead + "<!DOCTYPE PyloVKT_DB>\n<PyloVKT_DB Version=\"1.1\"/>")
            << QString();
        QTest::newRow("not XML") << QByteArray("PyloVKT_DB Version=\"1.1\"") << QString();
    }

    void sniffsVersion()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, version);
        QCOMPARE(xmlVersionOf(input), version);
    }
};

QTEST_GUILESS_MAIN(TestDataSetXml)
#include "tst_datasetxml.moc"
