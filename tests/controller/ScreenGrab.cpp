// Saves a picture of one X window: ScreenGrab <window id> <file.png>. Runs
// on the display named by DISPLAY.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    if (argc != 3 || !application.primaryScreen())
        return 2;
    bool ok = false;
    const WId window = QByteArray(argv[1]).toULongLong(&ok);
    if (!ok)
        return 2;
    const QPixmap picture = application.primaryScreen()->grabWindow(window);
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
