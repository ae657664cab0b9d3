#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

// Answers every message box that a library shows itself (not through the
// dialog seam) while this object lives, with one button, and records what
// the boxes said. It sees each box as it is shown and clicks the answer from
// the box's own event loop, so no box is left to a timer.
class MessageBoxAnswerer : public QObject
{
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer)
    {
        qApp->installEventFilter(this);
    }
    ~MessageBoxAnswerer() override { qApp->removeEventFilter(this); }

    int count() const { return m_texts.size(); }
    QStringList texts() const { return m_texts; }
    QStringList titles() const { return m_titles; }
    QList<QMessageBox::Icon> icons() const { return m_icons; }
    QList<QWidget *> parents() const { return m_parents; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show && !box->property("answered").toBool()) {
            box->setProperty("answered", true);
            m_texts.append(box->text());
            m_titles.append(box->windowTitle());
            m_icons.append(box->icon());
            m_parents.append(box->parentWidget());
            const QMessageBox::StandardButton answer = m_answer;
            QMetaObject::invokeMethod(
                box,
                [box, answer] {
                    if (QAbstractButton *button = box->button(answer))
                        button->click();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMessageBox::StandardButton m_answer;
    QStringList m_texts;
    QStringList m_titles;
    QList<QMessageBox::Icon> m_icons;
    QList<QWidget *> m_parents;
};
