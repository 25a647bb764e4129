#pragma once

// The reference application server on 127.0.0.1 (a free port), with its request log in a
// temporary folder, and the client's connection settings pointing at it through one of the two
// HTTP back-ends or over CORBA. Tests derive from RefServerFixture and are instantiated over
// BackEnds, or over BackEndsWithCorba where they hold over all three.
//
// For the HTTP back-ends the server runs in-process. For CORBA it runs as a separate process
// with its CORBA front-end: the client loads the stand-in server-interface library, and a
// process may hold one copy of the IDL stubs only (the server's and the library's would be two).

#include "platform/MemIniFile.h"
#include "server/NServerConnHttp.h"
#include "support/EnvironmentGuard.h"
#include "support/InProcessRefServer.h"
#include "support/TempFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

struct TBackEnd
{
    const char* Name;
    const char* HttpLib; // the "HttpLib" setting that selects it
    bool Corba = false;  // "ServerMode=CORBA" through the stand-in library instead
};

// The socket back-end (libcurl, the default) and the system back-end (Qt Network, "WINHTTP").
inline constexpr TBackEnd BackEnds[] = {{"Curl", ""}, {"Qt", "WINHTTP"}};
// The two and the CORBA connection.
inline constexpr TBackEnd BackEndsWithCorba[] = {
    {"Curl", ""}, {"Qt", "WINHTTP"}, {"Corba", "", true}};

inline void PrintTo(const TBackEnd& ABackEnd, std::ostream* AStream)
{
    *AStream << ABackEnd.Name;
}

inline std::string BackEndName(const ::testing::TestParamInfo<TBackEnd>& AInfo)
{
    return AInfo.param.Name;
}

// The users of the server: "nobody" without a password, "demo" with "demo" (stored as its
// digest), "alice" with "s3cret".
extern const QByteArray BaseServerConfig;
// The resource description the server hands out (line feeds only).
extern const QByteArray ServerResources;
// The update server's settings the server hands out in "client_updater_params".
extern const QByteArray UpdateServerIni;

class RefServerFixture : public ::testing::TestWithParam<TBackEnd>
{
protected:
    RefServerFixture();
    ~RefServerFixture() override;

    // Writes the configuration, AExtraConfig over BaseServerConfig, and starts a new server with
    // an empty log (replacing any earlier one). Over CORBA a test failure when the server
    // process does not start.
    void StartServer(const QByteArray& AExtraConfig = {});
    // Takes the server away: the port is closed, sessions and jobs are kept. HTTP back-ends only.
    void StopServer();
    // Brings it back on the same port. HTTP back-ends only.
    void RestartServer();

    // The in-process server; HTTP back-ends only.
    TRefServer& Server() { return FServer.Server(); }
    int Port() const { return Harness().Port(); }
    QString Url() const;
    bool IsCorba() const { return GetParam().Corba; }

    // "SERVER": the server mode and the two compression flags; "HTTP": URL and HttpLib of the
    // back-end under test; over CORBA "CORBA": Server with the address of the CORBA front-end.
    TMemIniFile ClientSettings(bool ACompression = true) const;
    // An HTTP connection made from ClientSettings; HTTP back-ends only.
    std::shared_ptr<TfxHTTPConnection> Connection() const;

    // The back-end's message for a refused connection, and for the status 503 answered to a
    // status poll.
    QString RefusedMessage() const;
    QString Status503Message() const;

    // The request log, one entry per request, without the time stamp.
    QStringList LogLines() const;
    // The log entries that start with AMethod (for example "job_get_status").
    QStringList LogLines(const QString& AMethod) const;

    TempFolder FFolder;
    EnvironmentGuard FEnvironment;

private:
    const TRefServerHarness& Harness() const
    {
        return IsCorba() ? static_cast<const TRefServerHarness&>(FProcess) : FServer;
    }

    TInProcessRefServer FServer;
    // The server process of the CORBA back-end.
    TRefServerHarness FProcess;
};

// A task element as the job layer sends it: signed, with zip_result.
TXMLNode SignedTask(const QString& AProvider, const QString& AAction,
                    const QList<QPair<QString, QString>>& AAttributes = {}, bool AZip = false);
