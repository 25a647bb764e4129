#pragma once

// The reference application server (tools/refserver) for tests and benchmarks: its configuration
// built section by section, the built program started on loopback as a process of its own (with
// its CORBA front-end when asked), stopped, restarted on the same port, and its request log read.
// TInProcessRefServer (InProcessRefServer.h) runs the same server inside the test process.
//
// The process side needs no server code, so that a process that loads the CORBA server-interface
// library (which holds the one copy of the IDL stubs a process may have) can use it.

#include "support/TempFolder.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The text of a server configuration. The server keeps the first of two equal keys, so what is
// put first overrides what follows.
class TRefServerConfigBuilder final
{
public:
    // AText before everything added so far.
    TRefServerConfigBuilder& First(const QByteArray& AText);
    // "[AName]" and its lines ALines ("key=value\n" each) after everything added so far.
    TRefServerConfigBuilder& Section(const QByteArray& AName, const QByteArray& ALines = {});
    // AText (sections and keys, as written in the file) after everything added so far.
    TRefServerConfigBuilder& Then(const QByteArray& AText);
    const QByteArray& Text() const { return FText; }

private:
    QByteArray FText;
};

// How the server program is started.
struct TRefServerLaunch
{
    QString Program;    // the built server program
    QString LogFile;    // the request log; "server.log" in the harness's folder when empty
    int Port = 0;       // 0: a free port
    bool Corba = false; // the CORBA front-end as well, on a free port
};

class TRefServerHarness
{
public:
    TRefServerHarness() = default;
    virtual ~TRefServerHarness();
    TRefServerHarness(const TRefServerHarness&) = delete;
    TRefServerHarness& operator=(const TRefServerHarness&) = delete;

    // A temporary folder of the server's own, removed with the harness: configuration, resource
    // description, distribution and (by default) the request log.
    const TempFolder& Folder() const { return FFolder; }
    // Writes AConfig as "refserver.ini" in Folder() and returns its path.
    QString WriteConfig(const QByteArray& AConfig) const;
    QString WriteConfig(const TRefServerConfigBuilder& AConfig) const;

    // Starts the program with AConfigFile and waits for its "listening on 127.0.0.1:<port>" line
    // (and "corba listening on 127.0.0.1:<port>" with the CORBA front-end). Its standard output
    // goes to the log file + ".stdout", which nothing has to keep reading. False with AError
    // telling why.
    bool StartProcess(const QString& AConfigFile, const TRefServerLaunch& ALaunch, QString& AError);
    // Takes the server away: the port refuses connections afterwards. A process ends (SIGTERM,
    // SIGKILL when it has not ended within 10 s). Nothing happens when it does not run.
    virtual void Stop();
    // Brings a stopped server back on the port it had: a process starts anew with the same
    // configuration and log. False with AError telling why.
    virtual bool Restart(QString& AError);

    // The HTTP port; 0 before a start succeeded.
    int Port() const { return FPort; }
    // The CORBA front-end's port; 0 without one.
    int CorbaPort() const { return FCorbaPort; }
    // The server process; 0 when it runs in-process or does not run.
    qint64 ProcessId() const { return FProcess.processId(); }

    QString LogFile() const { return FLogFile; }
    // The request log, one entry per request, as written (with the time stamp first).
    QStringList RawLogLines() const;
    // The same without the time stamps.
    QStringList LogLines() const;
    // The entries of the request log ALogFile without the time stamps.
    static QStringList ReadLog(const QString& ALogFile);
    // How many requests carried the task ATask ("PROVIDER.action").
    int TaskCount(const QString& ATask) const;

protected:
    TempFolder FFolder;
    QString FLogFile;
    int FPort = 0;
    int FCorbaPort = 0;

private:
    bool Launch(QString& AError);

    QProcess FProcess;
    QString FConfigFile;
    TRefServerLaunch FLaunch;
};

// The offsets of the "get_file" requests for the server's name AName in ALogLines (entries
// without time stamps), in order.
QList<qint64> GetFileOffsets(const QStringList& ALogLines, const QString& AName);
