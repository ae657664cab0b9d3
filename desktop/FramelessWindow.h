#pragma once

#include <QWidget>

class WindowTitleBar;

// The frameless top-level window of the desktop programs: a rounded body
// with a soft shadow on a translucent background, resizing from the left,
// right and bottom edges, a fade-in when it is created, and nothing of
// this while its title bar has maximised it. Subclasses create the title
// bar, hand it over with setTitleBar and lay out their children. Where no
// compositor shows translucency the body fills the whole window.
class FramelessWindow : public QWidget
{
    Q_OBJECT

public:
    explicit FramelessWindow(int fadeInMs, QWidget *parent = nullptr);

protected:
    void setTitleBar(WindowTitleBar *titleBar);
    bool isFrameMaximised() const;

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _updateEdges(const QPoint &position);
    void _resizeFromEdges(const QPoint &position, const QPoint &previous);

    WindowTitleBar *m_titleBar = nullptr;
    bool m_opaque = false;
    bool m_pressed = false;
    bool m_left = false;
    bool m_right = false;
    bool m_bottom = false;
    int m_grabX = 0;
    int m_grabY = 0;
};
