#pragma once

#include <QObject>
#include <QString>

// The numbered user-facing texts. Callers ask for a number and show what
// comes back, so every text passes the translation call (context
// "Messages") in one place.
class Messages : public QObject
{
    Q_OBJECT

public:
    // The management program's table has entries 0..103; the controller's
    // older table has 0..101 and words entry 79 differently. Entry 101, the
    // copyright line, takes the year as %1 (see VersionText::copyrightLine).
    enum class Table { Management, Controller };

    static Messages *instance();

    // Chooses the table; the controller calls it once at start, before the
    // first text is asked for.
    static void setTable(Table table);
    static Table table();

    // The entry's text; a null text for a number past the table's end.
    QString text(unsigned number) const;

    ~Messages() override;

private:
    Messages();
};
