#pragma once

#include <QString>

// The data a benchmark run reads: one administrator and a shared data set
// of devices placed in groups, written into the public scope's database in
// one transaction.
class BenchDataSet
{
public:
    static constexpr const char *kUser = "bench";
    static constexpr const char *kPassword = "bench-pw";
    static constexpr int kDevicesPerGroup = 20;

    // Prepares the public scope (ini from the template in `programFolder`,
    // key pair), points the listener at 127.0.0.1:`port` and stores the data.
    static bool create(const QString &programFolder, int port, int devices);
    // A write batch of `items` shared groups as an XML data set.
    static QByteArray writeBatch(int items);
};
