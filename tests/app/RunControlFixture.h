#pragma once

// What the run-control tests share: a private registry, runtime folder (instance mutexes) and
// boot log; the global UpdaterParams with a resource description over a temporary client folder,
// which is the program folder; the switch list, the instance name and the run's waits put back
// afterwards. The waits of WaitForRootProcess and RestartClient never sleep here: each test
// decides what one wait does.

#include "app/ProgForm.h"
#include "app/RunUpdate.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "update/UpdateEngine.h"
#include "update/UpdaterParams.h"
#include "update/UpdaterTransaction.h"

#include "support/BootLogCapture.h"
#include "support/TempFolder.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

// Resources "INI" (optional), "UPDATER" and "CLIENT" (required) over the client's files.
inline const QString RunControlResData = QStringLiteral(
    "<RESOURCELIST CAPTION=\"Client\"><RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"Settings\"><ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Updater\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"updater.exe\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Client\" REQUIRED=\"1\"><ITEM>"
    "<ITEM PATH=\"MainController.exe\"/><ITEM PATH=\"*.dll\"/><ITEM PATH=\"lib\\*.so\"/>"
    "</ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>");

class RunControlFixture : public ::testing::Test
{
protected:
    RunControlFixture()
    {
        ::chmod(QFile::encodeName(Runtime.Path()).constData(), 0700);
        // Before anything opens the user's registry or a mutex file.
        Environment.Variables.Set("XDG_RUNTIME_DIR", Runtime.Path());
        // A name of this test alone: a client of the machine's own never counts.
        InstanceName = QStringLiteral("Dravik Soft Mutex: ClientUpdater_") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces);
        TUpdaterParams::Init();
        UpdaterParams->SetResData(RunControlResData);
        TUpdateEngine::SetExePath(Client.Path());
        SetRootProcessWaitProc([this](TProcessWaiter& AWaiter, int AMilliseconds) {
            RootWaits.push_back(AMilliseconds);
            return AWaiter.Wait(0);
        });
        SetRestartSleepProc([this](int AMilliseconds) { RestartSleeps.push_back(AMilliseconds); });
    }
    ~RunControlFixture() override
    {
        SetRootProcessWaitProc(nullptr);
        SetRestartSleepProc(nullptr);
        TUpdateEngine::SetExePath(QString());
        TUpdaterTransaction::GlobalFreeInstance();
        ParseCommandLine(FSavedSwitches);
        InstanceName = FSavedInstanceName;
        ShowProgress = FSavedShowProgress;
    }

    // Puts the argument-recording client into AFolder as "MainController.exe".
    static void InstallClient(const QString& AFolder)
    {
        const QString target = AFolder + QStringLiteral("/MainController.exe");
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(QStringLiteral(CLIENT_STAND_IN), target));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    }

    // The arguments the recording client in AFolder received, once it has written them; empty
    // when it never wrote them.
    static QStringList ReceivedArguments(const QString& AFolder)
    {
        const QString report = AFolder + QStringLiteral("/argv.txt");
        QDeadlineTimer deadline(30000);
        while (!QFileInfo::exists(report) && !deadline.hasExpired())
            QThread::msleep(10);
        QFile file(report);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result;
        for (const QByteArray& part : file.readAll().split('\0'))
            result.append(QString::fromUtf8(part));
        if (!result.isEmpty())
            result.removeLast(); // after the last terminator
        return result;
    }

    // The progress windows that exist now (shown or not).
    static QList<TProgForm*> ProgressWindows()
    {
        QList<TProgForm*> result;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TProgForm*>(widget))
                result.append(form);
        return result;
    }

    TempFolder Runtime;
    TTestEnvironment Environment{Runtime.PathOf(QStringLiteral("config"))};
    TempFolder Client;
    BootLogCapture Log;
    std::vector<int> RootWaits;
    std::vector<int> RestartSleeps;

private:
    QStringList FSavedSwitches = GetSwitchList();
    QString FSavedInstanceName = InstanceName;
    bool FSavedShowProgress = ShowProgress;
};
