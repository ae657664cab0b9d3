// Helper of bench/run-bench.sh; run by the script, not by hand.
//   pylo_bench_tool dataset <program folder> <port> <connections per peer> <devices>
//   pylo_bench_tool writebatch <items> <file>
//   pylo_bench_tool devicelist <devices> <file>
//   pylo_bench_tool anchorquery
//   pylo_bench_tool readrows <database> <runs> <cap seconds>
//   pylo_bench_tool freeport
// The public scope is the one $PUBLIC names.
#include "BenchDataSet.h"
#include "BenchRowRead.h"

#include "common/ConfigHandler.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>

#include <cstdio>

namespace {
int usage()
{
    std::fprintf(stderr, "usage: pylo_bench_tool dataset <program folder> <port> "
                         "<connections per peer> <devices> | writebatch <items> <file> | "
                         "devicelist <devices> <file> | anchorquery | "
                         "readrows <database> <runs> <cap seconds> | freeport\n");
    return 2;
}

int writeFile(const QString &name, const QByteArray &content)
{
    QFile file(name);
    return !content.isEmpty() && file.open(QIODevice::WriteOnly)
                   && file.write(content) == content.size()
               ? 0
               : 1;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 5 && args.at(0) == QLatin1String("dataset"))
        return BenchDataSet::create(args.at(1), args.at(2).toInt(), args.at(3).toInt(),
                                    args.at(4).toInt())
                   ? 0
                   : 1;
    if (args.size() == 3 && args.at(0) == QLatin1String("writebatch"))
        return writeFile(args.at(2), BenchDataSet::writeBatch(args.at(1).toInt()));
    if (args.size() == 3 && args.at(0) == QLatin1String("devicelist"))
        return writeFile(args.at(2), BenchDataSet::deviceList(args.at(1).toInt()));
    if (args.size() == 1 && args.at(0) == QLatin1String("anchorquery")) {
        std::printf("%s", qPrintable(BenchDataSet::sharedRowsQuery()));
        return 0;
    }
    if (args.size() == 4 && args.at(0) == QLatin1String("readrows")) {
        // "<median ms> <runs> <rows>"
        const BenchRowRead::Result read = BenchRowRead::time(
            args.at(1), BenchDataSet::sharedRowsQuery(), args.at(2).toInt(), args.at(3).toDouble());
        std::printf("%.3f %d %lld\n", read.medianMs, read.runs, read.rows);
        return read.medianMs < 0 ? 1 : 0;
    }
    if (args.size() == 1 && args.at(0) == QLatin1String("freeport")) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            return 1;
        std::printf("%u\n", unsigned(server.serverPort()));
        return 0;
    }
    return usage();
}
