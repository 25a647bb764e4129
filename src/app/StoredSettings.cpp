/*
 * Reads and clears this user's stored update settings for the command-line switches. SettingsKey
 * finds the registry root without copying keys. StoredSettingsText opens that key read-only and
 * formats the two kind values and the two text values. ResetStoredSettings deletes the whole key
 * while it holds the updater mutex. Both entry points turn any std::exception into a line on
 * standard error and the StartError exit code.
 */
#include "app/StoredSettings.h"

#include "app/StartupEnvironment.h"
#include "app/UpdaterMutex.h"
#include "common/Exceptions.h"
#include "platform/Registry.h"
#include "platform/RegistryStore.h"
#include "runtime/AppGlobals.h"
#include "runtime/ProcessEnvironment.h"
#include "runtime/RegistryRoot.h"
#include "runtime/RunReport.h"
#include "update/UpdateKind.h"

#include <cstdio>

namespace {

const QString UpdaterKey = QStringLiteral("Updater");
const char* const KindValues[] = {"UpdateKind", "ServerUpdateKind"};
const char* const TextValues[] = {"Path", "ExPathes"};

// A number that UpdateKindFromNumber maps to a value the switch does not list reaches the final
// return.
QString KindMeaning(int AKind)
{
    switch (UpdateKindFromNumber(AKind)) {
    case TUpdateKind::None:
        return QStringLiteral("none chosen");
    case TUpdateKind::Share:
        return QStringLiteral("the shared folder (Path)");
    case TUpdateKind::Server:
        return QStringLiteral("the application server");
    case TUpdateKind::AsServerSays:
        return QStringLiteral("as the application server says");
    case TUpdateKind::ExPathes:
        return QStringLiteral("the first reachable folder of ExPathes");
    }
    return QStringLiteral("no known kind: the application server");
}

// The registry root of this installation as a run finds it, without copying any key.
QString SettingsKey()
{
    // The ini path is set before the registry root, as in InitProcessEnvironment; true selects the
    // read-only mode, so no key is copied.
    InitIniPath();
    InitRegistryRoot(ClientExePath(), true);
    return RegRoot + UpdaterKey;
}

void PrintLine(FILE* AStream, const QString& AText)
{
    // Flushed at once, so each line is written before the exit code is returned.
    std::fprintf(AStream, "%s\n", AText.toUtf8().constData());
    std::fflush(AStream);
}

} // namespace

QString StoredSettingsText()
{
    const QString key = SettingsKey();
    QString text =
        QStringLiteral("Registry: %1, key %2\\%3\n")
            .arg(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER),
                 RegistryRootName(TRegistryRoot::HKEY_CURRENT_USER), TrimmedKeyPath(key));
    TRegistry registry(TRegistryRoot::HKEY_CURRENT_USER);
    // A missing key, or one that cannot be opened, makes every value below print as not stored
    // instead of raising.
    const bool opened = registry.KeyExists(key) && registry.OpenKeyReadOnly(key);
    for (const char* name : KindValues) {
        const QString value = QString::fromLatin1(name);
        if (!opened || !registry.ValueExists(value)) {
            text += value + QStringLiteral(": (not stored)\n");
            continue;
        }
        // Read as an integer and printed with its number and KindMeaning, so an unknown number
        // still shows as stored.
        const int kind = registry.ReadInteger(value);
        text += QStringLiteral("%1: %2 (%3)\n").arg(value).arg(kind).arg(KindMeaning(kind));
    }
    for (const char* name : TextValues) {
        const QString value = QString::fromLatin1(name);
        text += value + QStringLiteral(": ") +
                (opened && registry.ValueExists(value) ? registry.ReadString(value)
                                                       : QStringLiteral("(not stored)")) +
                u'\n';
    }
    return text;
}

int ShowStoredSettings()
{
    try {
        const QString text = StoredSettingsText();
        // fputs adds no newline because every line of the text already ends in one.
        std::fputs(text.toUtf8().constData(), stdout);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        PrintLine(stderr, ExceptionClassName(e) + QStringLiteral(": ") + ExceptionMessage(e));
        return RunOutcomeExitCode(TRunOutcome::StartError);
    }
}

int ResetStoredSettings()
{
    try {
        // A running updater may write the values at any moment.
        if (!AcquireUpdaterMutex()) {
            PrintLine(stderr, AnotherUpdaterText());
            return RunOutcomeExitCode(TRunOutcome::AnotherUpdater);
        }
        const QString key = SettingsKey();
        TRegistry registry(TRegistryRoot::HKEY_CURRENT_USER);
        // When the key is absent, DeleteKey is not called, and the no-settings line is printed.
        const bool removed = registry.KeyExists(key) && registry.DeleteKey(key);
        ReleaseUpdaterMutex();
        PrintLine(stdout, removed ? QStringLiteral("The stored update settings of this user are "
                                                   "removed: %1\\%2")
                                        .arg(RegistryRootName(TRegistryRoot::HKEY_CURRENT_USER),
                                             TrimmedKeyPath(key))
                                  : QStringLiteral("No update settings of this user are stored."));
        return 0;
    } catch (const std::exception& e) {
        // The error may come before the mutex is taken; releasing is harmless then, because
        // nothing happens when it is not held.
        ReleaseUpdaterMutex();
        PrintLine(stderr, ExceptionClassName(e) + QStringLiteral(": ") + ExceptionMessage(e));
        return RunOutcomeExitCode(TRunOutcome::StartError);
    }
}
