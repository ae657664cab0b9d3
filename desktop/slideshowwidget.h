#pragma once

#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QTimer>

// A label that shows its pictures one after the other on each timeout of
// its timer. The owner fills the pictures and starts and stops the timer.
class slideshowwidget : public QLabel
{
    Q_OBJECT

public:
    explicit slideshowwidget(QWidget *parent = nullptr);

    QList<QPixmap> pictures;
    QTimer timer;

public slots:
    // Shows the next picture, wrapping to the first after the last.
    void slot_onTimeout();

private:
    int m_next = 0;
};
