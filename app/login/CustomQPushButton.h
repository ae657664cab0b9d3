#pragma once

#include <QPixmap>
#include <QPushButton>

// A push button drawn by two pictures: the normal one, and the pressed one
// while it is held down. The button takes the size of the picture shown.
class CustomQPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CustomQPushButton(QWidget *parent = nullptr);
    ~CustomQPushButton() override;

    // Stores the picture and shows it at once.
    void setNormalPixmap(const QPixmap &pixmap);
    // Stored; shown while the button is pressed.
    void setPressedPixmap(const QPixmap &pixmap);

public slots:
    virtual void __onKeyPressed();
    virtual void __onKeyReleased();

private:
    void showPixmap(const QPixmap &pixmap);

    QPixmap m_normal;
    QPixmap m_pressed;
};
