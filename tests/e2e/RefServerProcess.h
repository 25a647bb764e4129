#pragma once

// The reference application server as a separate process for one test, on a free loopback port
// (--port 0). It stops when the object goes.

#include <QProcess>
#include <QString>

class TRefServerProcess final
{
public:
    TRefServerProcess() = default;
    ~TRefServerProcess() { Stop(); }
    TRefServerProcess(const TRefServerProcess&) = delete;
    TRefServerProcess& operator=(const TRefServerProcess&) = delete;

    // Starts AProgram with the configuration AConfigFile and the request log ALogFile and waits
    // for its "listening on 127.0.0.1:<port>" line, which it writes with the rest of its
    // standard output to ALogFile + ".stdout". APort 0 takes a free port; a given port brings a
    // stopped server back where it was. False with AError telling why.
    bool Start(const QString& AProgram, const QString& AConfigFile, const QString& ALogFile,
               QString& AError, int APort = 0);
    // The same with the CORBA front-end as well, on a free port (its second line "corba listening
    // on 127.0.0.1:<port>").
    bool StartWithCorba(const QString& AProgram, const QString& AConfigFile,
                        const QString& ALogFile, QString& AError);

    // The port it listens on; 0 before Start succeeded.
    int Port() const { return FPort; }
    // The CORBA front-end's port; 0 without one.
    int CorbaPort() const { return FCorbaPort; }

    // Stops it (SIGTERM) and waits until it has ended; the port is free afterwards. Nothing
    // happens when it does not run.
    void Stop();

private:
    bool Launch(const QString& AProgram, const QStringList& AArguments, const QString& ALogFile,
                QString& AError);

    QProcess FProcess;
    int FPort = 0;
    int FCorbaPort = 0;
};
