#pragma once

#include "model/UserData.h"
#include "server/StorageAccessHelper.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ToastDelegate;
class HelperEventDelegate;

// The import and export page: imports device lists ("1.0") and data sets
// ("1.1") from plain or encrypted files, and exports the shared device list
// as "1.0". All storage work goes through the pages' queue; an import's
// progress comes from the storage events of its write session.
class devicelistmanage : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *kPublicDomain = "Public Domain";

    explicit devicelistmanage(QWidget *parent = nullptr);
    ~devicelistmanage() override;

    // Queues the read of the owner lists: 0 when queued, else the queue's
    // negative status (the lists then stay as they are).
    int refreshUserList();
    void enableWidgets(bool enabled);

    // Used by the completions and the event delegates.
    ToastDelegate *toast() const { return m_toast.get(); }
    QComboBox *importOwners() const { return m_importTo; }
    QComboBox *exportOwners() const { return m_exportFrom; }
    // Replaces both owner lists by the users read, the shared data's owner
    // selected.
    void loadOwners(const QList<pDataObj> &records);
    // The owner's name as storage knows it: the private user's marker for
    // the shared data.
    static QString storageOwner(const QString &ownerText);
    // Shows a warning box over the page with the program's title.
    void warn(const QString &text);

public slots:
    void on_btnOpenFile_clicked();
    void on_btnImportOk_clicked();
    void on_btnExportOk_clicked();
    void on_btnBack_clicked();

private:
    // True when fileName does not exist or the user agrees to replace it.
    bool mayReplace(const QString &fileName);

    struct Import
    {
        // The bytes read from the file.
        QByteArray fileContent;
        bool encrypted = false;
        // The XML to import: the file's, or what decrypting it gave.
        QByteArray content;
        QString version;
        QString owner;
    };
    void setupForm();
    QWidget *setupImportTab();
    QWidget *setupExportTab();
    QString hints(bool exclusive, bool write) const;
    UserCredentialPair credentialsOf(const QComboBox *owners) const;
    bool readImportFile(Import &import);
    bool recordsToImport(const Import &import, QList<pDataObj> &records);
    // Message 62 for a file that opened but holds nothing to import, with the cause.
    void warnUnreadable(const QString &path, const Import &import);
    void queueImport(const QList<pDataObj> &records, const QString &owner);
    // Queues the read of all data of an owner list's current entry.
    StorageAccessHelper::pAsyncResult queueOwnerRead(const QComboBox *owners) const;

    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_filePath = nullptr;
    QComboBox *m_importTo = nullptr;
    QComboBox *m_exportFrom = nullptr;
    QCheckBox *m_exportEncryption = nullptr;
    QPushButton *m_back = nullptr;
    QLabel *m_message = nullptr;
    std::unique_ptr<ToastDelegate> m_toast;
    QList<HelperEventDelegate *> m_eventDelegates;
};
