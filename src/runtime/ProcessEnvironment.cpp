#include "runtime/ProcessEnvironment.h"

#include "common/DisplayFormats.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"

#include <QFileInfo>

namespace {

// The kernel's link to the running program's file, valid with or without an application object.
const char SelfExecutable[] = "/proc/self/exe";

} // namespace

QString ProgramFileName()
{
    return QFileInfo(QString::fromLatin1(SelfExecutable)).canonicalFilePath();
}

QString ProgramFolder()
{
    return QFileInfo(ProgramFileName()).absolutePath() + QLatin1Char('/');
}

void InitIniPath()
{
    // Only the file name part of the current value: after a first call IniFileName is already a
    // full path, and a second call must not join two paths.
    IniFileName =
        GetSwitchValue(QStringLiteral("/INI"), ProgramFolder() + QFileInfo(IniFileName).fileName());
}

bool IsUpdaterExe()
{
    return QFileInfo(ProgramFileName()).fileName().toLower() == QLatin1String("updater.exe");
}

void InitDisplayFormats()
{
    SetDisplayFormats(FixedDisplayFormats());
}

bool IsDesignEnvironment()
{
    return false;
}
