#pragma once

// One test's user registry and updater parameters: XDG_CONFIG_HOME (where the registry lives) and
// the registry root of the test's choosing; when the object goes, the global UpdaterParams is
// emptied and RegRoot, IniFileName and the environment variables are put back. Make it before
// anything opens the registry: a fixture declares it right after the folder it points into.
// Header only: the test programs that use it link the updater's libraries.

#include "runtime/AppGlobals.h"
#include "update/UpdaterParams.h"

#include "support/EnvironmentGuard.h"

#include <QString>

// The registry root of the client's version the tests run as.
inline const QString TestRegRoot = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.12\\");

class TTestEnvironment final
{
public:
    explicit TTestEnvironment(const QString& AConfigHome, const QString& ARegRoot = TestRegRoot)
    {
        Variables.Set("XDG_CONFIG_HOME", AConfigHome);
        RegRoot = ARegRoot;
    }
    ~TTestEnvironment()
    {
        UpdaterParams.reset();
        RegRoot = FSavedRegRoot;
        IniFileName = FSavedIniFileName;
    }
    TTestEnvironment(const TTestEnvironment&) = delete;
    TTestEnvironment& operator=(const TTestEnvironment&) = delete;

    // Further variables of the test, put back with the rest.
    EnvironmentGuard Variables;

private:
    QString FSavedRegRoot = RegRoot;
    QString FSavedIniFileName = IniFileName;
};
