#pragma once

#include "desktop/FramelessWindow.h"

#include <QSize>

class Configurations;
class QVBoxLayout;
class WindowTitleBar;

// The controller's only window: a small frameless window of fixed size with
// the two-button title bar above the service configuration panel, whose
// height it follows.
class mainwindow : public FramelessWindow
{
    Q_OBJECT

public:
    explicit mainwindow(QWidget *parent = nullptr);
    ~mainwindow() override;

    Configurations *panel() const { return m_panel; }

public slots:
    void slot_onSuggestedSizeChanged(QSize size);
    void closeApp();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void _centreOnScreen();

    QVBoxLayout *m_layout = nullptr;
    WindowTitleBar *m_titleBar = nullptr;
    Configurations *m_panel = nullptr;
};
