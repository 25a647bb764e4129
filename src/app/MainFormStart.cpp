// TMainForm::Start, the program's main routine.

#include "app/MainForm.h"

#include "app/ApplicationObject.h"
#include "app/HealthCheck.h"
#include "app/LibraryCopy.h"
#include "app/ProgForm.h"
#include "app/RunUpdate.h"
#include "app/StartConnection.h"
#include "app/StartupEnvironment.h"
#include "app/UpdaterMutex.h"
#include "common/Exceptions.h"
#include "common/KsComObj.h"
#include "common/NError.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "runtime/ApplicationClose.h"
#include "runtime/BootLog.h"
#include "runtime/CommandLine.h"
#include "runtime/ProcessEnvironment.h"
#include "runtime/RegistryRoot.h"
#include "runtime/RunReport.h"
#include "runtime/SessionEndHandler.h"
#include "server/ConnectionSettings.h"
#include "server/NServer.h"
#include "ui/HeadlessRun.h"
#include "update/ReleaseRevert.h"
#include "update/UpdateEngine.h"
#include "update/UpdateJournal.h"
#include "update/UpdateRecovery.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstdio>

namespace {

// Closes the session: the clean-up of everything after the session was initialised. Runs while
// an error may be on its way out, so nothing may leave it.
void CloseSession() noexcept
{
    WriteBootLog(QStringLiteral("Connection closing..."));
    try {
        GlobalServer()->Done();
    } catch (...) {
        // Done does not raise because of the server; nothing else is worth an abort here.
    }
    WriteBootLog(QStringLiteral("Connection close: ok"));
}

// The bound of the boot log from "BootLogMaxKB" of the settings file, in kilobytes (0: none);
// a missing file, a missing key or a value that is not a number keeps the default.
void ApplyBootLogLimit()
{
    if (!QFileInfo::exists(IniFileName))
        return;
    const std::optional<qint64> kilobytes = ConnectionParamNumber(QStringLiteral("BootLogMaxKB"));
    if (kilobytes && *kilobytes >= 0)
        SetBootLogLimit(*kilobytes * 1024);
}

} // namespace

void TMainForm::Start()
{
    InitBootLogFolder();
    // Another updater of this user runs: leave without a window, a log line or a record (the
    // record is the running one's), with one line for whoever started this one.
    if (!AcquireUpdaterMutex()) {
        NoteRunOutcome(TRunOutcome::AnotherUpdater);
        std::fprintf(stderr, "%s\n", AnotherUpdaterText().toLocal8Bit().constData());
        return;
    }
    InitApplication();
    // The instance's boot log and its bound are known from the switches and the settings file
    // alone: the start line and the recovery's lines go there.
    InitIniPath();
    InitLogSuffix();
    ApplyBootLogLimit();
    WriteBootLog(QStringLiteral("Updater is starting.."));
    // From here a killed run leaves a record that says it was running.
    NoteRunStarted(ProgramFolder());
    WriteLastRunRecord(ClientExePath());
    // Before anything reads the program folder (the client's version names the registry root):
    // an update that was killed there is finished or undone, so that the folder holds a whole
    // set of files again. A journal that is never followed ends the start: the folder is in no
    // known state, and an update would replace the journal the administrator needs.
    QString refusal;
    if (RecoverInterruptedUpdate(TUpdateEngine::GetExePath(), &refusal) ==
        TRecoveryResult::rcRefused)
        throw EJournalRefused(refusal);
    // A previous release that was being put back is put back, whatever the run does next.
    SettleKeptRelease(TUpdateEngine::GetExePath());
    InitProcessEnvironment(ClientExePath());
    // The engines show TProgForm while ShowProgress is set (below, after the connection).
    InstallProgFormFactory();
    // An administrator's "--rollback" needs neither the server nor the client.
    if (RollbackRequested()) {
        RollBackToKeptRelease();
        return;
    }

    // The library is used from a private copy only, so that an update can replace the
    // installation's file while this process runs.
    const QString libraryCopy = MakeServerLibraryCopy(ProgramFolder());
    const auto removeLibraryCopy =
        qScopeGuard([&libraryCopy] { RemoveServerLibraryCopy(libraryCopy); });
    if (!libraryCopy.isEmpty())
        RegisterServerLibraryCopy(libraryCopy);

    bool showSettings = !HasSwitch(QStringLiteral("/UPDATEMODE"));

    RequireSettingsFile();

    GlobalServer()->Init(static_cast<const TMemIniFile*>(nullptr));
    const auto closeSession = qScopeGuard([] { CloseSession(); });

    // Without a connection nothing runs by itself: the user decides in the window. With nobody
    // to decide, the client comes back as after a failed update.
    const bool connected = ConnectAndLoadParams();
    if (!connected) {
        showSettings = true;
        if (HasSwitch(QStringLiteral("/UPDATEMODE")) &&
            (IsHeadlessRun() || ClientStartSuppressed())) {
            RestartClientWithoutUpdate();
            showSettings = false;
        }
    }

    ShowProgress = true;

    if (connected && !showSettings) {
        try {
            RunUpdate(false);
        } catch (...) {
            // The unattended run has dealt with its own errors; whatever still escapes it leaves
            // the decision to the user.
            showSettings = true;
        }
    }

    // The message loop runs while the settings window is open; the unattended path has none.
    // A session that ended while a box was up (the connection error, an error of the update), or
    // a server that closed the application, opens no window; the clean-up below still runs.
    // Nobody could use the window without a screen: the run ends with what it has.
    if (showSettings && IsHeadlessRun()) {
        ReportHeadlessLine(QStringLiteral("No display, the update settings window is not shown"));
        showSettings = false;
    }
    if (showSettings && ClientStartSuppressed()) {
        WriteBootLog(QStringLiteral("--no-start: the update settings window is not shown"));
        showSettings = false;
    }
    if (showSettings && !IsProgramEnding()) {
        TMainForm mainForm;
        mainForm.show();
        QApplication::exec();
    }
    WriteBootLog(QStringLiteral("Updater finished"));
}
