#pragma once

#include <QPixmap>
#include <QWidget>

class WindowTitleBar;

// A painted button of the title bar: minimise, restore, maximise, close, or
// the "i" that opens the About box.
class WindowButton : public QWidget
{
    Q_OBJECT

public:
    enum Kind { Minimise = 0, Restore = 1, Maximise = 2, Close = 3, About = 4 };
    enum State { Normal = 0, Hover = 1, Pressed = 2 };

    WindowButton(int kind, WindowTitleBar *parent);

    int kind() const { return m_kind; }
    int state() const { return m_state; }

signals:
    // A press and a release inside the button, as a push button clicks.
    void myClicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _setState(State state);
    QPixmap _drawFigure(State state) const;
    void _drawInformation(QPainter &painter, State state) const;

    int m_kind;
    State m_state = Normal;
    QPixmap m_pixmaps[3];
};
