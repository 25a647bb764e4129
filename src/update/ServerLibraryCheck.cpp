/*
 * Tells whether a key names the folder's own "servintf.dll", and turns a failed type-library check
 * of its staged copy into an update failure.
 */
#include "update/ServerLibraryCheck.h"

#include "common/Exceptions.h"
#include "common/KsComObj.h"
#include "update/UpdateStaging.h"

bool IsServerLibraryKey(const QString& AKey)
{
    QString key = AKey;
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Only leading separators go, so "/servintf.dll" matches while "lib\servintf.dll" does not.
    while (key.startsWith(QLatin1Char('\\')))
        key.remove(0, 1);
    return key.compare(QLatin1String("servintf.dll"), Qt::CaseInsensitive) == 0;
}

void CheckStagedServerLibrary(const QString& AName, const QString& AStaged)
{
    try {
        CheckTypeLibraryFile(AStaged);
    } catch (const Exception& e) {
        RaiseUpdateFailed(AName,
                          QStringLiteral("The new server-interface library is not usable: ") +
                              e.Message());
    }
}
