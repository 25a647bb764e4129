/*
 * Holds the program-wide names. These are a fixed application name, client executable name and
 * title, plus a settings file name, registry root and naming strings that can be changed at run
 * time. It also has helpers that join two name parts and read the developer switch from the
 * environment.
 */
#include "app/AppGlobals.h"

#include <QtGlobal>

const QString AppName = QStringLiteral("ClientUpdater");
const QString ClientExeName = QStringLiteral("MainController.exe");
const QString AppTitle = QStringLiteral("Обновление клиентской части");

QString IniFileName = QStringLiteral("Vyr2Clnt.ini");
// Defined after AppName in this file, so AppName is already initialised here.
QString RegRoot = QStringLiteral("\\Software\\Dravik\\") + AppName + QStringLiteral("\\");
QString Prefix;
QString RegName;
QString LogSuffix;
QString InstanceName;

// Puts an underscore between the parts only when both are non-empty. For example, ("a","b") gives
// "a_b", ("","b") gives "b" and ("a","") gives "a".
QString JoinName(const QString& AA, const QString& AB)
{
    if (AB.isEmpty())
        return AA;
    if (!AA.isEmpty())
        return AA + QLatin1Char('_') + AB;
    return AB;
}

bool IsDeveloperMode()
{
    // Only the exact value "1" turns the mode on; "true" or "01" does not.
    return qEnvironmentVariable("developer") == QLatin1String("1");
}
