/*
 * Polls every 5 ms for the active modal widget. When that widget is a visible message box not yet
 * handled, it records the box's text, title, icon and parent, then clicks the chosen button. The
 * timer fires inside the box's own event loop, so the code that opened the box gets its answer.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// Answers every modal message box that opens while it lives with one button,
// and records what the boxes said.
class MessageBoxAnswerer
{
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { _answer(); });
        m_timer.start();
    }

    int count() const { return m_texts.size(); }
    QStringList texts() const { return m_texts; }
    QStringList titles() const { return m_titles; }
    QList<QMessageBox::Icon> icons() const { return m_icons; }
    QList<QWidget *> parents() const { return m_parents; }

private:
    void _answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool())
            return;
        // The "answered" mark stops a box from being recorded twice if it stays open, for example
        // because it has no button for the chosen answer.
        box->setProperty("answered", true);
        m_texts.append(box->text());
        m_titles.append(box->windowTitle());
        m_icons.append(box->icon());
        m_parents.append(box->parentWidget());
        QAbstractButton *button = box->button(m_answer);
        if (button)
            button->click();
    }

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    QStringList m_texts;
    QStringList m_titles;
    QList<QMessageBox::Icon> m_icons;
    QList<QWidget *> m_parents;
};
