#include "app/LibraryCopy.h"

#include "common/Exceptions.h"
#include "common/KsComObj.h"
#include "platform/UserTempFolder.h"
#include "runtime/BootLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString ServerLibraryName = QStringLiteral("servintf.dll");
const QString ServerLibraryCopyName = QStringLiteral("servintf.dll.!!!");

QString MakeServerLibraryCopy(const QString& AProgramFolder)
{
    const QString source = QDir(AProgramFolder).filePath(ServerLibraryName);
    // QFileInfo::exists follows a link to its target, as the source may well be one.
    if (!QFileInfo::exists(source))
        return QString();
    const QString copy = UserTempFolder() + QLatin1Char('/') + ServerLibraryCopyName;
    // QFile::copy never overwrites: an old copy goes first. Both may fail (a copy still mapped
    // by a live process is no obstacle here); the registration reports a missing copy.
    QFile::remove(copy);
    QFile::copy(source, copy);
    return copy;
}

void RemoveServerLibraryCopy(const QString& ACopyPath) noexcept
{
    if (ACopyPath.isEmpty())
        return;
    try {
        QFile::remove(ACopyPath);
    } catch (...) {
        // The clean-up of the start-up must not raise over an error already on its way out.
    }
}

void RegisterServerLibraryCopy(const QString& ACopyPath)
{
    try {
        RegisterTypeLibrary(ACopyPath);
    } catch (const Exception& e) {
        // A broken library must not lock the updater out: the update may be what mends it.
        LogError(e);
        WriteBootLog(QStringLiteral("The server-interface library is not registered; the start "
                                    "goes on"));
    }
}
