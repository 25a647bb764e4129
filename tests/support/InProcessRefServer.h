#pragma once

// The reference application server running inside the test process (library cu_refserver_harness,
// which links the server's code): the same configuration, stop, restart and log reading as the
// server program run by TRefServerHarness.

#include "RefServer.h"
#include "support/RefServerHarness.h"

#include <memory>

class TInProcessRefServer final : public TRefServerHarness
{
public:
    ~TInProcessRefServer() override;

    // Loads AConfigFile and starts a new server, with a new, empty request log (the file its
    // "log" key names; none without the key), on APort, a free port when 0. Any earlier server
    // goes first. Returns the port; raises the server's Exception when the configuration is
    // invalid or the port cannot be bound.
    int Start(const QString& AConfigFile, int APort = 0);
    // The port closes; sessions and jobs are kept for a Restart.
    void Stop() override;
    // The same server (its sessions and jobs) back on its port.
    bool Restart(QString& AError) override;
    // Ends the server for good (a new Start makes another).
    void Reset() { FServer.reset(); }

    // The running server; only between Start and Reset.
    TRefServer& Server() { return *FServer; }
    bool IsStarted() const { return FServer != nullptr; }

private:
    std::unique_ptr<TRefServer> FServer;
};
