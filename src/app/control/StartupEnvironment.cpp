/*
 * Sets up the process-wide values the start-up needs, in a fixed order, and checks that the
 * settings file exists. DoneProcessEnvironment frees the instance and then UpdaterParams.
 */
#include "app/control/StartupEnvironment.h"

#include "app/AppGlobals.h"
#include "app/BootLog.h"
#include "app/InstanceGuard.h"
#include "app/ProcessEnvironment.h"
#include "app/RegistryRoot.h"
#include "app/control/LibraryRegistration.h"
#include "ui/NError.h"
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
    // Logged first, so the boot log has the missing file even when a caller catches the error.
    LogError(error);
    throw error;
}

void DoneProcessEnvironment() noexcept
{
    DoneInstance();
    // The parameters are freed after the instance, the reverse of the order InitProcessEnvironment
    // made them in.
    UpdaterParams.reset();
}
