/*
 * Plans an update without changing anything and prints the plan as a listing. RunDryRun takes the
 * updater mutex, forces the offscreen platform and refuses a folder holding an interrupted-update
 * journal. It then opens the server session, builds the engine for the update kind and asks it for
 * a plan. The plan is rewritten with names relative to the program folder for display, while the
 * checks get the engine's own plan. The listing goes to standard output as text or JSON, and the
 * exit code tells problems, nothing to do or changes apart.
 */
#include "app/DryRun.h"

#include "app/ApplicationObject.h"
#include "app/RunUpdate.h"
#include "app/StartupEnvironment.h"
#include "app/UpdaterMutex.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "common/SafeText.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "runtime/BootLog.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "update/UpdateEngine.h"
#include "update/UpdateEngineFactory.h"
#include "update/UpdateJournal.h"
#include "update/UpdaterParams.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <cstdio>

namespace {

// This resource name is taken out of the resource list before the plan is made.
const QString UpdaterResource = QStringLiteral("UPDATER");

// Counts of plan items by action, shared by the text and JSON listings.
struct TPlanCounts
{
    int Add = 0;
    int Replace = 0;
    int Delete = 0;
};

TPlanCounts CountPlan(const TUpdatePlan& APlan)
{
    TPlanCounts counts;
    for (const TPlanItem& item : APlan) {
        // The switch has no default, so an action outside these three adds to no count.
        switch (item.Action) {
        case TPlanAction::Add:
            ++counts.Add;
            break;
        case TPlanAction::Replace:
            ++counts.Replace;
            break;
        case TPlanAction::Delete:
            ++counts.Delete;
            break;
        }
    }
    return counts;
}

// Writes the bytes as they are with fwrite, so no printf formatting touches them. It flushes so
// the listing has reached stdout before the exit code is returned.
void PrintUtf8(const QByteArray& AText)
{
    std::fwrite(AText.constData(), 1, static_cast<size_t>(AText.size()), stdout);
    std::fflush(stdout);
}

} // namespace

// Gives each item the path of its target relative to the folder. For example, with folder
// "/opt/app" and target "/opt/app/bin/x.so", the name becomes "bin/x.so". When there is no such
// target, the item's own name is kept with backslashes turned into slashes and leading slashes
// dropped, so "\bin\client.dll" becomes "bin/client.dll".
TUpdatePlan PlanWithLocalNames(TUpdateEngine& AEngine, const TUpdatePlan& APlan,
                               const QString& AFolder)
{
    QString folder = AFolder;
    // The trailing slash keeps "/opt/app2/x" from matching the folder "/opt/app".
    if (!folder.endsWith(u'/'))
        folder += u'/';
    TUpdatePlan plan = APlan;
    for (TPlanItem& item : plan) {
        QString target;
        try {
            target = AEngine.PlanTargetOf(item);
        } catch (const Exception&) {
            // A name that leaves the folder: the checks name it as a problem.
        }
        // The size test leaves out a target equal to the folder itself, which would give an empty
        // name.
        if (target.startsWith(folder) && target.size() > folder.size()) {
            item.Name = target.mid(folder.size());
            continue;
        }
        QString name = item.Name;
        name.replace(u'\\', u'/');
        while (name.startsWith(u'/'))
            name.remove(0, 1);
        item.Name = name;
    }
    return plan;
}

// Writes one line per item: the action left-aligned in 7 columns, the size right-aligned in 12 (or
// "?" when negative), the escaped name, and the reason in brackets. A summary line follows the
// items.
QString PlanListingText(const TUpdatePlan& APlan)
{
    QString text;
    for (const TPlanItem& item : APlan) {
        const QString size = item.Size < 0 ? QStringLiteral("?") : QString::number(item.Size);
        text += QStringLiteral("%1 %2  %3  (%4)\n")
                    .arg(PlanActionText(item.Action), -7)
                    .arg(size, 12)
                    .arg(EscapeControlCharacters(item.Name), PlanReasonText(item.Reason));
    }
    // An empty plan gets this single line and no summary.
    if (APlan.isEmpty())
        return text + QStringLiteral("Nothing would change.\n");
    const TPlanCounts counts = CountPlan(APlan);
    // For example, 1 add and 2 deletes give "3 files would change: 1 to add, 0 to replace, 2 to
    // delete."
    text += QStringLiteral("%1 %2 would change: %3 to add, %4 to replace, %5 to delete.\n")
                .arg(APlan.size())
                .arg(APlan.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                .arg(counts.Add)
                .arg(counts.Replace)
                .arg(counts.Delete);
    return text;
}

// Without a signed release, the line names the trust file path that was missing. Otherwise it
// gives the sequence, channel and key id, with control characters escaped.
QString ReleaseText(const std::optional<TSignedRelease>& ARelease)
{
    if (!ARelease)
        return QStringLiteral("Release: unsigned, no trust file %1\n").arg(TrustFilePath());
    return QStringLiteral("Release: signed release %1 of channel %2, key %3, accepted\n")
        .arg(ARelease->Info.Sequence)
        .arg(EscapeControlCharacters(ARelease->Info.Channel),
             EscapeControlCharacters(ARelease->KeyId));
}

// Builds one indented JSON document with the items, the per-action summary, the problems, the
// space needs and the release. An unknown size or need is null, and the release is null when
// unsigned. The "signed" flag says which case it is.
QByteArray PlanListingJson(const TUpdatePlan& APlan, TUpdateKind AUpdateKind,
                           const QString& ASource, const TDryRunFindings& AFindings,
                           const std::optional<TSignedRelease>& ARelease)
{
    QJsonArray items;
    for (const TPlanItem& item : APlan) {
        QJsonObject entry{{QStringLiteral("action"), PlanActionText(item.Action)},
                          {QStringLiteral("name"), item.Name},
                          {QStringLiteral("size"),
                           item.Size < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(item.Size)},
                          {QStringLiteral("reason"), PlanReasonText(item.Reason)}};
        // The crc appears only when it is non-zero, as 8 lower-case hex digits padded with zeros,
        // so 0x1a2b gives "00001a2b".
        if (item.CRC != 0)
            entry.insert(QStringLiteral("crc"),
                         QStringLiteral("%1").arg(item.CRC, 8, 16, QLatin1Char('0')));
        items.append(entry);
    }
    const TPlanCounts counts = CountPlan(APlan);
    const QJsonObject summary{{QStringLiteral("add"), counts.Add},
                              {QStringLiteral("replace"), counts.Replace},
                              {QStringLiteral("delete"), counts.Delete},
                              {QStringLiteral("total"), static_cast<int>(APlan.size())}};
    QJsonArray problems;
    for (const TDryRunProblem& problem : AFindings.Problems)
        problems.append(QJsonObject{{QStringLiteral("path"), problem.Path},
                                    {QStringLiteral("reason"), problem.Reason}});
    QJsonArray space;
    for (const TDryRunSpace& need : AFindings.Space)
        space.append(
            QJsonObject{{QStringLiteral("folder"), need.Folder},
                        {QStringLiteral("needed"),
                         need.Needed < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(need.Needed)},
                        {QStringLiteral("free"), need.Free}});
    const QJsonObject document{
        {QStringLiteral("update_kind"), UpdateKindNumber(AUpdateKind)},
        {QStringLiteral("source"), ASource},
        {QStringLiteral("items"), items},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("problems"), problems},
        {QStringLiteral("space"), space},
        {QStringLiteral("signed"), ARelease.has_value()},
        {QStringLiteral("release"),
         ARelease
             ? QJsonValue(QJsonObject{{QStringLiteral("sequence"), qint64(ARelease->Info.Sequence)},
                                      {QStringLiteral("channel"), ARelease->Info.Channel},
                                      {QStringLiteral("key"), ARelease->KeyId}})
             : QJsonValue()}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// The steps are ordered: the mutex is held before the application object is made, and the
// environment is set before the platform is chosen.
int RunDryRun(bool AJson)
{
    InitBootLogFolder();
    // The plan of a folder that another updater is changing would tell nothing.
    if (!AcquireUpdaterMutex())
        throw Exception(QStringLiteral("Another updater of this user is running"));
    // Nobody is to see a window of a dry run, whatever display there is: the offscreen platform
    // turns the headless mode on, so a box's text goes to standard error instead.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QT_QPA_PLATFORM is now set, so the start-up adds no platform of its own and makes the
    // application object offscreen.
    InitApplication();
    InitProcessEnvironment(ClientExePath(), true);
    WriteBootLog(QStringLiteral("Dry run: the update is planned, nothing is changed"));

    // A real run first completes or undoes an interrupted update, which changes the folder the
    // plan is made of; the dry run does not recover, so it cannot tell that plan.
    const QString folder = TUpdateEngine::GetExePath();
    // A journal file in the folder stops the dry run before any server contact.
    if (QFileInfo::exists(folder + JournalFileName))
        throw Exception(QStringLiteral("The program folder %1 holds an interrupted update; the "
                                       "next run of the updater recovers it first")
                            .arg(folder));

    RequireSettingsFile();
    // The cast picks the Init overload that the null pointer goes to.
    GlobalServer()->Init(static_cast<const TMemIniFile*>(nullptr));
    // The guard is set right after Init, so Done runs on every later exit, including the
    // unreachable-server return and thrown exceptions. Its errors are swallowed because a throw
    // from a guard's destructor would end the program.
    const auto closeSession = qScopeGuard([] {
        try {
            GlobalServer()->Done();
        } catch (...) {
            // The plan is made; closing the session changes nothing of it.
        }
    });
    try {
        GlobalServer()->OpenNoBody();
        TUpdateEngine::LoadParamsFromServer();
    } catch (const Exception& e) {
        // As a run tells it: the message meant for the user, not the document it came in.
        const QString text =
            QStringLiteral("Не удалось подключиться к серверу приложения. ") + GetErrorMessage(e);
        WriteBootLog(text);
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        // A separate exit code lets a caller tell an unreachable server from a plan.
        return DryRunServerUnreachableExitCode;
    }

    const TUpdateKind kind = UpdaterParams->UpdateKind();
    const QString path = ChooseUpdatePath(kind);
    WriteBootLog(QStringLiteral("Update kind: ") + QString::number(UpdateKindNumber(kind)));
    const std::shared_ptr<TUpdateEngine> engine = CreateUpdateEngine(kind, path);
    engine->Prepare();
    // Set only after Prepare succeeded. Declared after the session guard, it runs first, so the
    // engine finishes before the session closes.
    const auto finish = qScopeGuard([&engine] { engine->Finish(); });
    QStringList names;
    engine->GetResourceNames(names);
    // As in the real run: the updater never replaces itself, and the start files are guarded.
    RemoveName(names, UpdaterResource);
    // The engine's own plan is kept for the checks; the plan with local names serves only the
    // listing and the log.
    const TUpdatePlan sourcePlan = engine->MakePlan(names);
    const TUpdatePlan plan = PlanWithLocalNames(*engine, sourcePlan, folder);
    WriteBootLog(QStringLiteral("Dry run: %1 file(s) would change").arg(plan.size()));
    // What would make the run of this plan fail, as far as the file systems tell now.
    const TDryRunFindings findings = CheckDryRunPlan(*engine, sourcePlan);
    for (const TDryRunProblem& problem : findings.Problems)
        WriteBootLog(QStringLiteral("Dry run: problem: %1: %2").arg(problem.Path, problem.Reason));

    // An empty update path means the files come from the server.
    const QString source = path.isEmpty() ? QStringLiteral("server") : path;
    PrintUtf8(
        AJson ? PlanListingJson(plan, kind, source, findings, engine->Release())
              : (PlanListingText(plan) + FindingsText(findings) + ReleaseText(engine->Release()))
                    .toUtf8());
    // Problems decide the exit code before anything else. A plan of 3 changes with one problem
    // returns DryRunProblemsExitCode, not the changes code.
    if (!findings.Problems.isEmpty())
        return DryRunProblemsExitCode;
    return plan.isEmpty() ? DryRunNothingToDoExitCode : DryRunChangesExitCode;
}
