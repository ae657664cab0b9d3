#pragma once

#include "desktop/DialogSeam.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <functional>

// Stands in for the user in front of the desktop programs' boxes and
// dialogs while it lives: answers from a script, records every request.
class ScriptedDialogs : public DialogSeam
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QPointer<QWidget> parent;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        // How the box renders its text.
        Qt::TextFormat format;
    };

    struct FileRequest
    {
        bool save;
        QString caption;
        QString folder;
        QString filter;
    };

    ScriptedDialogs() : m_previous(DialogSeam::install(this)) {}
    ~ScriptedDialogs() override { DialogSeam::install(m_previous); }

    // The answers of the next boxes, in order; once they are used up, every
    // box gets its default button.
    void answerBoxes(const QList<QMessageBox::StandardButton> &answers) { m_boxAnswers = answers; }
    // The names the next file dialogs return, in order; then empty (cancelled).
    void answerFiles(const QStringList &names) { m_fileAnswers = names; }
    // Called with each modal dialog instead of running it; its return is the
    // dialog's result. Without it every dialog is rejected.
    void answerDialogs(std::function<int(QDialog &)> answer) { m_dialogAnswer = std::move(answer); }
    // Called with each box as it opens, before it is answered: to look at
    // what stands beneath it.
    void watchBoxes(std::function<void(const Box &)> look) { m_boxWatch = std::move(look); }

    QList<Box> boxes() const { return m_boxes; }
    QList<FileRequest> fileRequests() const { return m_fileRequests; }
    QStringList dialogNames() const { return m_dialogNames; }

    QMessageBox::StandardButton execBox(QMessageBox &box) override
    {
        const QMessageBox::StandardButton defaultButton = box.standardButton(box.defaultButton());
        m_boxes.append({box.icon(), box.parentWidget(), box.windowTitle(), box.text(), box.standardButtons(),
                        defaultButton, box.textFormat()});
        if (m_boxWatch)
            m_boxWatch(m_boxes.last());
        return m_boxAnswers.isEmpty() ? defaultButton : m_boxAnswers.takeFirst();
    }

    QString openFileName(QWidget *, const QString &caption, const QString &folder,
                         const QString &filter) override
    {
        m_fileRequests.append({false, caption, folder, filter});
        return m_fileAnswers.isEmpty() ? QString() : m_fileAnswers.takeFirst();
    }

    QString saveFileName(QWidget *, const QString &caption, const QString &folder,
                         const QString &filter) override
    {
        m_fileRequests.append({true, caption, folder, filter});
        return m_fileAnswers.isEmpty() ? QString() : m_fileAnswers.takeFirst();
    }

    int exec(QDialog &dialog) override
    {
        m_dialogNames.append(dialog.objectName());
        return m_dialogAnswer ? m_dialogAnswer(dialog) : int(QDialog::Rejected);
    }

private:
    DialogSeam *m_previous;
    QList<QMessageBox::StandardButton> m_boxAnswers;
    QStringList m_fileAnswers;
    std::function<int(QDialog &)> m_dialogAnswer;
    std::function<void(const Box &)> m_boxWatch;
    QList<Box> m_boxes;
    QList<FileRequest> m_fileRequests;
    QStringList m_dialogNames;
};
