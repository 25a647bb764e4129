#include "runtime/AppGlobals.h"

const QString AppName = QStringLiteral("ClientUpdater");
const QString ClientExeName = QStringLiteral("MainController.exe");

QString IniFileName = QStringLiteral("Vyr2Clnt.ini");
// Defined after AppName in this file, so AppName is already initialised here.
QString RegRoot = QStringLiteral("\\Software\\Dravik\\") + AppName + QStringLiteral("\\");
QString Prefix;
QString RegName;
QString LogSuffix;
QString InstanceName;

QString JoinName(const QString& AA, const QString& AB)
{
    if (AB.isEmpty())
        return AA;
    if (!AA.isEmpty())
        return AA + QLatin1Char('_') + AB;
    return AB;
}
