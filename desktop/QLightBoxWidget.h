#pragma once

#include <QPixmap>
#include <QWidget>

// An overlay that covers its parent with a darkened snapshot of it. Shown
// and hidden with the ordinary widget calls; every show takes a new snapshot.
class QLightBoxWidget : public QWidget
{
    Q_OBJECT

public:
    // With attachToTopLevel the overlay covers the parent's top-level window
    // instead of the parent itself.
    QLightBoxWidget(QWidget *parent, bool attachToTopLevel = false);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _updateSnapshot();

    QPixmap m_snapshot;
    bool m_updating = false;
};
