/*
 * Runs the service's read of all shared data for the benchmark user on several threads for a fixed
 * wall time. Each thread records its own latencies and, when it stops, merges them into the shared
 * results under one mutex. After all threads join, throughput and the 50th and 99th percentile
 * latencies are computed from the merged samples.
 */
#include "InProcessRead.h"

#include "BenchDataSet.h"

#include "model/DataGetRequest.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "model/DataSetXml.h"
#include "server/LocalStorageAccessHelper.h"

#include <QElapsedTimer>
#include <QMutex>

#include <algorithm>
#include <thread>
#include <vector>

namespace {
double percentile(std::vector<qint64> &nanoseconds, double fraction)
{
    if (nanoseconds.empty())
        return 0;
    // The index is the fraction of the count, clamped to the last element: 200 samples give index
    // 100 for 0.50 and 198 for 0.99. nth_element reorders the whole vector only partly, so the two
    // calls can share it.
    const size_t index = std::min(nanoseconds.size() - 1, size_t(fraction * double(nanoseconds.size())));
    std::nth_element(nanoseconds.begin(), nanoseconds.begin() + long(index), nanoseconds.end());
    return double(nanoseconds[index]) / 1e6;
}
}

InProcessRead::Result InProcessRead::run(int threads, double seconds)
{
    const UserCredentialPair credentials {QString::fromLatin1(BenchDataSet::kUser),
                                          QString::fromLatin1(BenchDataSet::kPassword)};
    const DataGetRequest request {DataGet::RALL, QString()};
    QMutex mutex;
    std::vector<qint64> latencies;
    Result result;
    QElapsedTimer wall;
    wall.start();
    const qint64 end = qint64(seconds * 1e9);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<qint64> own;
            int failures = 0;
            qint64 bytes = 0;
            QElapsedTimer timer;
            // Every thread checks the one shared wall timer, so all stop at the same deadline. A
            // request begun before the deadline still completes and is counted.
            while (wall.nsecsElapsed() < end) {
                timer.start();
                // What the AccessData path does without HTTP: the helper's
                // read, then the XML writer.
                LocalStorageAccessHelper helper;
                DataObjList records;
                QByteArray body;
                int status = helper.AuthAndRead(credentials, request, true, &records, nullptr,
                                                QStringLiteral("pub_bench"), true);
                if (status == StorageStatus::Success)
                    status = dataObjListToDataObjXML(records, nullptr, body);
                own.push_back(timer.nsecsElapsed());
                failures += status == StorageStatus::Success ? 0 : 1;
                // Only the size of the last body is kept. After the merge, bodyBytes is that of
                // whichever thread took the lock last.
                bytes = body.size();
            }
            QMutexLocker lock(&mutex);
            latencies.insert(latencies.end(), own.begin(), own.end());
            result.failures += failures;
            result.bodyBytes = bytes;
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    // Throughput divides all samples by the wall time measured after the join, not by the
    // requested seconds.
    result.requestsPerSecond = double(latencies.size()) / (double(wall.nsecsElapsed()) / 1e9);
    result.p50Ms = percentile(latencies, 0.50);
    result.p99Ms = percentile(latencies, 0.99);
    return result;
}
