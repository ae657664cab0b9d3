#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run; libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #condition, __FILE__,       \
                         __LINE__);                                                              \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The readers log what they refuse; millions of runs would drown the
// fuzzer's own output, so only critical and fatal messages are shown.
inline void fuzzQuietQt()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
}

// Code that reads the system settings finds an empty public folder and
// system root, never the ones of the machine that runs the fuzzer.
inline void fuzzUseTemporaryEnvironment()
{
    static QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("public"));
    QDir(root.path()).mkpath(QStringLiteral("system"));
    qputenv("PUBLIC", QFile::encodeName(root.path() + QStringLiteral("/public")));
    qputenv("SystemRoot", QFile::encodeName(root.path() + QStringLiteral("/system")));
    qputenv("USERNAME", "fuzz");
}
