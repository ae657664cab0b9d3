// Saves a picture of the screen of the X display named by DISPLAY into the
// file given as the first argument; with a window id as the second, only
// that window. 0 when it was saved.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc < 2 || argc > 3 || !QGuiApplication::primaryScreen())
        return 2;
    WId window = 0;
    if (argc == 3) {
        bool ok = false;
        window = QByteArray(argv[2]).toULongLong(&ok);
        if (!ok)
            return 2;
    }
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
