/*
 * Recognises the start files by their root-level name and guards an update plan against losing
 * them. GuardStartSet first drops every updater item, then refuses a plan that deletes or empties
 * a remaining start file; CheckStagedStartFile repeats the emptiness test once a download's size
 * is known. ServerLibraryNeeded decides whether "servintf.dll" counts.
 */
#include "update/StartSet.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "server/NServer.h"
#include "update/UpdateStaging.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString UpdaterFile = QStringLiteral("updater.exe");
const QString ClientFile = QStringLiteral("MainController.exe");
const QString SettingsFile = QStringLiteral("Vyr2Clnt.ini");
const QString ServerLibraryFile = QStringLiteral("servintf.dll");

// The single level AKey names at the folder's root; empty for a key with folder levels.
QString RootName(const QString& AKey)
{
    QString key = AKey;
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Empty levels are skipped, so "\MainController.exe" and "MainController.exe\" both give
    // "MainController.exe", while "bin\MainController.exe" gives empty.
    const QStringList levels = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return levels.size() == 1 ? levels.first() : QString();
}

bool SameName(const QString& AName, const QString& AFile)
{
    return AName.compare(AFile, Qt::CaseInsensitive) == 0;
}

[[noreturn]] void RefuseEmpty(const QString& AFile)
{
    RaiseUpdateRefused(
        QStringLiteral("Обновление отменено: файл %1 в источнике пуст").arg(AFile),
        QStringLiteral("The source's %1 is empty; installed, it would leave a client that "
                       "cannot start.")
            .arg(AFile));
}

} // namespace

QString StartFileOf(const QString& AKey, bool AServerLibraryNeeded)
{
    const QString name = RootName(AKey);
    if (name.isEmpty())
        return QString();
    // The constant's spelling is returned, so "MAINCONTROLLER.EXE" gives "MainController.exe" for
    // messages.
    for (const QString* file : {&UpdaterFile, &ClientFile, &SettingsFile}) {
        if (SameName(name, *file))
            return *file;
    }
    if (AServerLibraryNeeded && SameName(name, ServerLibraryFile))
        return ServerLibraryFile;
    return QString();
}

bool IsUpdaterKey(const QString& AKey)
{
    return SameName(RootName(AKey), UpdaterFile);
}

void GuardStartSet(TUpdatePlan& APlan, bool AServerLibraryNeeded)
{
    // remove_if applies the predicate once per item, so each dropped updater item is logged
    // exactly once.
    const auto updater = std::remove_if(APlan.begin(), APlan.end(), [](const TPlanItem& AItem) {
        if (!IsUpdaterKey(AItem.Name))
            return false;
        WriteBootLog(QStringLiteral("Kept %1: an update never changes the updater (%2 %3)")
                         .arg(UpdaterFile, PlanActionText(AItem.Action), AItem.Name));
        return true;
    });
    // Removing updater items first means a plan deleting "updater.exe" loses that item instead of
    // being refused below.
    APlan.erase(updater, APlan.end());

    for (const TPlanItem& item : std::as_const(APlan)) {
        const QString file = StartFileOf(item.Name, AServerLibraryNeeded);
        if (file.isEmpty())
            continue;
        // The deletion test comes before the size test, so a deleted start file is refused with
        // its own reason.
        if (item.Action == TPlanAction::Delete)
            RaiseUpdateRefused(
                QStringLiteral("Обновление отменено: в источнике нет файла %1").arg(file),
                QStringLiteral("The update would delete %1, without which the client cannot "
                               "start; the source must hold it.")
                    .arg(file));
        if (item.Size == 0)
            RefuseEmpty(file);
    }
}

void CheckStagedStartFile(const QString& AKey, qint64 AStagedSize, bool AServerLibraryNeeded)
{
    const QString file = StartFileOf(AKey, AServerLibraryNeeded);
    if (!file.isEmpty() && AStagedSize == 0)
        RefuseEmpty(file);
}

bool ServerLibraryNeeded()
{
    try {
        // The mode must equal "CORBA" exactly, in case too; any Exception while reading it means
        // the library is not required.
        return TNServer::GetServerMode(nullptr) == QLatin1String("CORBA");
    } catch (const Exception&) {
        return false;
    }
}
