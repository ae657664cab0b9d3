#pragma once

#include "desktop/ProgramIdentity.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QLabel;
class WindowButton;

// The title bar of the frameless windows: the white logo (a click opens the
// About box, as do the "i" button left of the window buttons and F1), the
// window buttons on small plates, dragging the window, and a maximised
// state that fills the available area of the screen.
class WindowTitleBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kNormalHeight = 67;
    static constexpr int kMaximisedHeight = 59;

    explicit WindowTitleBar(QWidget *parent,
                            const ProgramIdentity &program = ProgramIdentity::managementProgram());

    bool isMaximized() const { return m_maximized; }

public slots:
    void UpdateWindowTitle();
    void Minimized();
    void Maximized();
    void Restore();
    void Quit();
    void showAbout();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _hasMaximiseButtons() const;
    WindowButton *_addButton(int kind, const char *name, void (WindowTitleBar::*slot)());
    void _layOutPlates();
    bool _overButtons(const QPoint &position) const;
    int _firstPlateX() const;
    int _minimiseX() const;

    ProgramIdentity m_program;
    QPixmap m_background;
    QPixmap m_logo;
    QLabel *m_title;
    QLabel *m_logoLabel;
    WindowButton *m_about = nullptr;
    WindowButton *m_minimise = nullptr;
    WindowButton *m_restore = nullptr;
    WindowButton *m_maximise = nullptr;
    WindowButton *m_close = nullptr;
    bool m_dragging = false;
    QPoint m_pressPosition;
    bool m_maximized = false;
    QRect m_normalGeometry;
    bool m_logoMoved = false;
};
