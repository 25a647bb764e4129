/*
 * Builds and tears down the process-wide state that the start-up relies on. InitProcessEnvironment
 * runs its steps in a fixed order, RequireSettingsFile stops the start-up when the settings file
 * is absent, and DoneProcessEnvironment undoes InitInstance and frees UpdaterParams.
 */
#include "app/StartupEnvironment.h"

#include "app/LibraryRegistration.h"
#include "common/NError.h"
#include "runtime/AppGlobals.h"
#include "runtime/BootLog.h"
#include "runtime/InstanceGuard.h"
#include "runtime/ProcessEnvironment.h"
#include "runtime/RegistryRoot.h"
#include "update/UpdaterParams.h"

#include <QFileInfo>

QString ClientExePath()
{
    return ProgramFolder() + ClientExeName;
}

void InitProcessEnvironment(const QString& AClientExePath, bool AReadOnlySettings)
{
    InitIniPath();
    if (!IsUpdaterExe())
        RegisterLibraries(ProgramFolder());
    InitRegistryRoot(AClientExePath, AReadOnlySettings);
    InitInstance();
    // The parameters take RegRoot as their registry root when they are made, so only now.
    TUpdaterParams::Init();
    if (AReadOnlySettings)
        UpdaterParams->SetMode(mdSetDefault);
    InitDisplayFormats();
}

void RequireSettingsFile()
{
    if (QFileInfo::exists(IniFileName))
        return;
    const ENError error(
        QStringLiteral("Не найден файл параметров \"") + IniFileName + QStringLiteral("\""), -1);
    // The error is logged before the throw, so the boot log keeps it even when a caller catches
    // the error.
    LogError(error);
    throw error;
}

void DoneProcessEnvironment() noexcept
{
    DoneInstance();
    UpdaterParams.reset();
}
