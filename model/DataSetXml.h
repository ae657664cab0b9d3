#pragma once

#include "model/DataObjXmlItem.h"
#include "model/DataSetItem.h"
#include "model/XmlTextElement.h"

#include <QByteArray>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

// The XML data set, version "1.1": records of every kind, each item with an
// optional write operation ("opt") and storage status ("err_code").
//
// Writers give 0, or -1 when a status list is given whose length differs from
// the items, or when a value holds a character XML cannot carry; on -1 `out`
// is untouched. Records of no data-set kind, and null records, are left out;
// their status entries with them. Readers give 0, or -1 for input that is not a well-formed data
// set of version "1.1" (a document with a DOCTYPE included).

int writeDataSetXml(const DataObjXmlItemList &items, const QList<int> *statuses, QByteArray &out);
// Every record without an operation.
int dataObjListToDataObjXML(const DataObjList &records, const QList<int> *statuses, QByteArray &out);
// Every item with its operation; an item with opt -1 carries none.
int dataObjListToDataObjXML(const DataSetItemList &items, const QList<int> *statuses, QByteArray &out);

// Appends every item read and, when given, its status (-7 when the item has
// none or an unreadable one).
int dataObjXMLtoDataObjList(const QByteArray &input, DataObjXmlItemList &items, QList<int> *statuses = nullptr);
// The records of the items without operation. The list is replaced only when
// at least one such item was read.
int dataObjXMLtoDataObjList(const QByteArray &input, DataObjList &records, QList<int> *statuses = nullptr);
// The items with an operation. The list is replaced only when at least one
// such item was read.
int dataObjXMLtoDataObjList(const QByteArray &input, DataSetItemList &items, QList<int> *statuses = nullptr);

// The root element every XML document of the system shares.
inline constexpr char kXmlRootName[] = "PyloVKT_DB";

// `<PyloVKT_DB Version="...">` for a version.
QByteArray xmlRootStartTag(const QString &version);
// The root element of a document of a version, without children.
XmlTextElement xmlRootElement(const QString &version);
// True when `root` is the root element of a document of exactly `version`.
bool isXmlRoot(const QDomElement &root, const QString &version);
// The elements named `itemName` among the children of a container, in order.
// Comments, processing instructions and text are skipped, so they hide
// nothing behind them; elements of other names are skipped too.
QList<QDomElement> xmlContainerItems(const QDomElement &container, const QString &itemName);
// The data-set versions this system reads and writes: "1.1".
QStringList supportedXmlVersions();
QByteArray currentXmlRootTag();
QList<QByteArray> supportedXmlRootTagList();
QByteArray supportedXmlRootTags();

// The `Version` attribute of the root element when the input starts as an
// XML document whose root is `PyloVKT_DB` (quotes, spaces and the order of
// attributes as XML allows them); the null text for anything else, a root
// without the attribute or a document type declaration included. Only what
// comes up to the root's start tag is read.
QString xmlVersionOf(const QByteArray &input);
