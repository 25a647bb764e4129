#include "app/control/StartupEnvironment.h"

#include "app/AppGlobals.h"
#include "app/InstanceGuard.h"
#include "app/ProcessEnvironment.h"
#include "app/RegistryRoot.h"
#include "app/control/LibraryRegistration.h"
#include "update/UpdaterParams.h"

QString ClientExePath()
{
    return ProgramFolder() + ClientExeName;
}

void InitProcessEnvironment(const QString& AClientExePath)
{
    InitIniPath();
    if (!IsUpdaterExe())
        RegisterLibraries(ProgramFolder());
    InitRegistryRoot(AClientExePath);
    InitInstance();
    // The parameters take RegRoot as their registry root when they are made, so only now.
    TUpdaterParams::Init();
    InitDisplayFormats();
}

void DoneProcessEnvironment() noexcept
{
    DoneInstance();
    UpdaterParams.reset();
}
