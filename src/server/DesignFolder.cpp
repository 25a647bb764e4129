/*
 * Reads the design folder from UPDATER_DESIGN_FOLDER, falling back to a fixed folder under home.
 */
#include "server/DesignFolder.h"

#include <QDir>

QString DesignFolder()
{
    const QString folder = qEnvironmentVariable("UPDATER_DESIGN_FOLDER");
    if (!folder.isEmpty())
        return QDir::cleanPath(folder) + QLatin1Char('/');
    return QDir::homePath() + QStringLiteral("/build/client/");
}
