/*
 * Makes a record of a row: it creates the kind's record and sets each column's text at the key
 * index of the same position.
 */
#include "model/DataRow.h"

#include "model/DataSetXmlKinds.h"

pDataObj DataRow::record(int kind) const
{
    const pDataObj made = dataSetXmlKinds().at(kind).create();
    for (int column = 0; column < columns(); ++column)
        made->setValueAt(column, text(column));
    return made;
}
