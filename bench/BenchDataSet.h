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
    // key pair), points the listener at 127.0.0.1:`port`, lets one peer
    // open `connectionsPerPeer` connections (every load comes from
    // loopback) and stores the data.
    static bool create(const QString &programFolder, int port, int connectionsPerPeer,
                       int devices);
    // A write batch of `items` shared groups as an XML data set.
    static QByteArray writeBatch(int items);
    // A device list (the upload format) of `devices` devices in groups of
    // kDevicesPerGroup, addresses from 172.0.0.0 on.
    static QByteArray deviceList(int devices);
    // The statements the `sqlite3` command runs to read the rows a read of
    // all shared data reads.
    static QString sharedRowsQuery();
};
