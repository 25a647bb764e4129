#include "runtime/RegistryRoot.h"

#include "common/FileVersionInfo.h"
#include "platform/Registry.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"

#include <QDir>

namespace {

const QLatin1Char Separator('\\');

} // namespace

void InitLogSuffix()
{
    Prefix = GetSwitchValue(QStringLiteral("/PREFIX"), QString());
    LogSuffix = Prefix;
}

void InitRegistryRoot(const QString& AClientExePath, bool AReadOnly)
{
    InitLogSuffix();
    RegName = JoinName(Prefix, GetSwitchValue(QStringLiteral("/REGNAME"), QString()));

    // Normalised like the paths of the file inventory: no doubled or trailing separators.
    const QString exePath = AClientExePath.isEmpty() ? QString() : QDir::cleanPath(AClientExePath);
    TFileVersionInfo versionInfo;
    versionInfo.Init(exePath);
    TVSFixedFileInfo fixedInfo;
    if (versionInfo.GetFixedInfo(fixedInfo)) {
        const quint32 major = fixedInfo.dwFileVersionMS >> 16;
        const quint32 minor = fixedInfo.dwFileVersionMS & 0xFFFF;
        const QString base = RegRoot;
        const auto versionRoot = [&](quint32 AMinor) {
            return JoinName(base + QString::number(major) + QLatin1Char('.') +
                                QString::number(AMinor),
                            RegName) +
                   Separator;
        };
        RegRoot = versionRoot(minor);

        // A new minor version takes over the settings of a.(b-1), or failing that a.(b-2); the
        // old key stays as it is, and the major version never changes.
        TRegistry registry(TRegistryRoot::HKEY_CURRENT_USER);
        if (!registry.KeyExists(RegRoot) && minor > 0) {
            QString old = versionRoot(minor - 1);
            if (!registry.KeyExists(old) && minor > 1)
                old = versionRoot(minor - 2);
            if (AReadOnly) {
                // What a normal start would read, without making anything.
                if (registry.KeyExists(old))
                    RegRoot = old;
            } else {
                // Copies only when old exists and RegRoot still does not, both checked again
                // inside the copy's transaction.
                registry.MoveKey(old, RegRoot, false);
            }
        }
    } else {
        // The unversioned root already ends in "\": joined with an empty RegName it is kept as
        // it is rather than given a second "\", which would name a key with an empty name.
        RegRoot = JoinName(RegRoot, RegName);
        if (!RegRoot.endsWith(Separator))
            RegRoot += Separator;
    }
    LogSuffix = Prefix;
}
