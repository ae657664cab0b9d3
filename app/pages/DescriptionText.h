#pragma once

#include <QString>

// Account descriptions as the user page shows them. A description is stored
// and sent exactly as written; the power user's description that the
// storage writes itself ("This user has privilidges to manage DB Server")
// keeps its spelling there, for older databases and clients, but is shown
// spelt right.
namespace DescriptionText {

// The stored description as shown.
QString shown(const QString &stored);

// What to store after an edit: the stored description again when the
// edited text is what was shown for it, else the edited text.
QString toStore(const QString &edited, const QString &stored);

}
