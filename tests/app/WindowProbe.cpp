// Shows a window titled by the first argument on the X display named by
// DISPLAY once a line can be read from the named pipe given as the second,
// and keeps it until it is ended. 2 for wrong arguments, 1 when the pipe
// cannot be read.
#include <QFile>
#include <QGuiApplication>
#include <QRasterWindow>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3)
        return 2;
    // Opening the pipe waits for its writer: the window comes after it.
    QFile pipe(QString::fromLocal8Bit(argv[2]));
    if (!pipe.open(QIODevice::ReadOnly) || pipe.readLine().isEmpty())
        return 1;
    QRasterWindow window;
    window.setTitle(QString::fromLocal8Bit(argv[1]));
    window.resize(200, 100);
    window.show();
    return application.exec();
}
