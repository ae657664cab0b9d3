/*
 * Builds the authority editor's two entries from message texts 87 and 88.
 */
#include "app/pages/ClassItemDelegate.h"

#include "common/Messages.h"

namespace _usermanage {

QStringList ClassItemDelegate::spawnItems()
{
    return {Messages::instance()->text(87), Messages::instance()->text(88)};
}

}
