// Stands in for systemctl (and useradd) in the tests:
//   FAKE_SYSTEMCTL_LOG   each call appends its arguments there, one line
//   FAKE_SYSTEMCTL_SHOW  a file whose text "show" prints
//   FAKE_SYSTEMCTL_FAIL  a first argument for which the call exits 1
#include <QFile>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QFile log(qEnvironmentVariable("FAKE_SYSTEMCTL_LOG"));
    if (log.open(QIODevice::Append))
        log.write(arguments.join(QLatin1Char(' ')).toLocal8Bit() + '\n');
    if (arguments.value(0) == qEnvironmentVariable("FAKE_SYSTEMCTL_FAIL")) {
        std::fprintf(stderr, "failed as told\n");
        return 1;
    }
    if (arguments.value(0) == QLatin1String("show")) {
        QFile show(qEnvironmentVariable("FAKE_SYSTEMCTL_SHOW"));
        if (show.open(QIODevice::ReadOnly))
            std::fwrite(show.readAll().constData(), 1, size_t(show.size()), stdout);
    }
    return 0;
}
