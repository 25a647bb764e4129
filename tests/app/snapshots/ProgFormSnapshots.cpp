// Renders the progress window to PNG files, as the dialog pictures (part of `ui_snapshots`):
//   progform_snapshots [<output folder>]      (default: ./snapshots)
// "progform_waiting": the window WaitForRootProcess shows, grabbed at its fourth wait for a
// process that is still running (this program's own). "progform_engine": the window an update
// engine shows through the progress factory, halfway through its files.

#include "app/ProgForm.h"
#include "app/RunUpdate.h"
#include "common/Exceptions.h"
#include "runtime/CommandLine.h"
#include "update/UpdateProgress.h"

#include "ui/snapshots/SnapshotSupport.h"

#include <QApplication>
#include <QDir>
#include <cstdio>

namespace {

QString OutputFolder;
int Failures = 0;

void Save(QWidget* AWidget, const QString& AName)
{
    if (!AWidget || !SaveSnapshot(AWidget, OutputFolder, AName))
        ++Failures;
}

TProgForm* ShownProgressWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TProgForm*>(widget); form && form->isVisible())
            return form;
    return nullptr;
}

void WaitingState()
{
    ParseCommandLine(
        {QStringLiteral("/UPDATEMODE"),
         QStringLiteral("/ROOTPROCESS:") + QString::number(QCoreApplication::applicationPid())});
    int waits = 0;
    SetRootProcessWaitProc([&waits](TProcessWaiter& AWaiter, int) {
        if (++waits < 4)
            return AWaiter.Wait(0);
        SettleSnapshot();
        Save(ShownProgressWindow(), QStringLiteral("progform_waiting"));
        return TProcessWaitResult::Ended;
    });
    try {
        WaitForRootProcess();
    } catch (const Exception& e) {
        std::fprintf(stderr, "WaitForRootProcess: %s\n", e.what());
        ++Failures;
    }
    SetRootProcessWaitProc(nullptr);
}

void EngineState()
{
    ShowProgress = true;
    SetUpdateProgressFactory(CreateProgFormFactory());
    const std::unique_ptr<IUpdateProgress> progress = CreateUpdateProgress();
    progress->SetCaption(QStringLiteral("Обновление файлов программы"));
    progress->SetText(QStringLiteral("Процесс обновления.."));
    progress->Show();
    progress->SetMaximum(12);
    for (const char* name :
         {"servintf.dll", "lib\\core.so", "plugins\\report.bpl", "old.ocx", "MainController.exe"})
        progress->SetStatus(QStringLiteral("Копируется файл: ") + QString::fromUtf8(name));
    SettleSnapshot();
    Save(ProgForm, QStringLiteral("progform_engine"));
    SetUpdateProgressFactory(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const QString configPath = PrepareSnapshotPlatform();
    QApplication app(argc, argv);
    OutputFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("snapshots");
    if (!QDir().mkpath(OutputFolder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(OutputFolder));
        return 1;
    }
    WaitingState();
    EngineState();
    FinishSnapshotPlatform(configPath);
    return Failures == 0 ? 0 : 1;
}
