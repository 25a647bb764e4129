#pragma once

// The fixture of the tests that run the built "updater.exe" as the client starts it: a separate
// process on an X server of its own (Xvfb), against the reference server as a separate process on
// a free loopback port, in the test's own world (DemoSetup.h). Its steps are those of a user and
// of the client: start the outdated client, which starts the updater; find the program's windows
// by their title and answer a box with the keyboard; wait for the client to come back.
//
// TearDown kills whatever a failed test left running (the clients and updaters the records name)
// and fails the test when a sanitizer build of a program wrote a report.

#include "DemoSetup.h"
#include "XWindows.h"
#include "XvfbDisplay.h"

#include "support/FolderSnapshot.h"

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>

namespace E2e {

// The caption of the program's message boxes and of its settings window.
extern const QString AppTitle;

// The client's own switches, one of them with a blank, which must come back unchanged.
extern const QStringList ClientSwitches;

// The demo resources plus plug-ins in a subfolder ("plugins\*.dll" in the resource "CLIENT").
extern const QByteArray ResourcesWithPlugins;

// True when ALines holds AExpected in this order, other lines in between allowed.
bool ContainsInOrder(const QStringList& ALines, const QStringList& AExpected);

} // namespace E2e

class UpdaterRunFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the reference server handing out AUpdateKind with the share, the resource
    // description AResources (empty: the demo one) and AExtraConfig (DemoSetup's
    // WriteServerConfig); the standard world laid out around its port.
    void StartServerAndLayOut(const QString& AUpdateKind = QStringLiteral("1"),
                              const QByteArray& AResources = {},
                              const QByteArray& AExtraConfig = {});

    // The same with the server's CORBA front-end: the settings name the CORBA server
    // ("ServerMode=CORBA") and the installation carries the server-interface library that talks
    // CORBA (the distribution keeps the demo's).
    void StartCorbaServerAndLayOut(const QString& AUpdateKind, const QByteArray& AResources,
                                   const QByteArray& AExtraConfig);

    // The standard distribution and installation with ASettings as "Vyr2Clnt.ini".
    void LayOut(const QByteArray& ASettings);

    QProcessEnvironment Environment() const { return FSetup.Environment(FDisplay.Name()); }

    // Starts the outdated client, which starts the updater as a client does and ends
    // AClientSeconds later; waits for its record of the updater it started. A non-empty AShare
    // is the shared folder the client names to the updater ("/UPDATESHAREPATH:").
    void StartClientThatStartsTheUpdater(int AClientSeconds, const QString& AShare);

    // Starts updater.exe directly with AArguments, as a child whose exit code is seen.
    void StartUpdater(QProcess& AProcess, const QStringList& AArguments);

    // The restarted client's start record; fails the test when none comes in time.
    QJsonObject WaitForRestartedClient();

    // Waits until the updater the client started has ended.
    void WaitForUpdaterEnd();

    // The program's windows now: those titled AppTitle.
    QStringList AppWindows() const { return FWindows->Find(E2e::AppTitle); }

    // Waits for exactly one window titled AppTitle that is not in AKnown and returns it (empty
    // when none came).
    QString WaitForNewAppWindow(const QStringList& AKnown = {}) const;

    // Answers the box AWindow with AKey (Enter: its default button) and waits until it is gone.
    // A key pressed before the box takes input is lost, so the key is pressed again while the box
    // stays; but only after a pause, so that a second key never reaches the window that comes
    // after the box.
    void AnswerBox(const QString& AWindow, const QString& AKey = QStringLiteral("Return")) const;

    // The failed update's error box ABox is up: the client is not back yet, the program folder
    // is as ABefore had it and the boot log holds AError. Answers the box, waits for the client
    // and the updater, and checks that the old client (5.1) came back with ARestartSwitches and
    // the folder is still as it was.
    void ExpectRolledBackAndClientRestarted(const QString& ABox, const TFolderSnapshot& ABefore,
                                            const QString& AError,
                                            const QStringList& ARestartSwitches);

    TDemoSetup FSetup;
    TXvfbDisplay FDisplay;
    std::unique_ptr<TXWindows> FWindows;
    TRefServerHarness FServer;
    QProcess FUpdater;
    pid_t FClientPid = 0;
    pid_t FUpdaterPid = 0;
    QStringList FUpdaterArguments;
};
