#pragma once

#include "model/StatusCodes.h"

#include <QList>
#include <QString>

// One read request: a DataGet::Opt and its argument (a user name for RU).
struct DataGetRequest
{
    int opt = DataGet::R;
    QString argument;
};

using DataGetRequestList = QList<DataGetRequest>;
