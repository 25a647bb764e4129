#pragma once

// The reference application server over HTTP: every operation is one POST (to any path) on
// 127.0.0.1. The operation comes as the form parameters "method" and "sessionid" of an
// application/x-www-form-urlencoded body (the task in "task", job number in "job_id", provider in
// "provider_name"), or as the headers "method" and "sessionid" with the task as the body, which
// may be compressed ("gzipv2" and a gzip member). Answers are described in RefServerCore.h.
// With a certificate and key configured it speaks https instead (TLS by OpenSSL); with a redirect
// configured it answers every request by a redirect (302) to that address.
// Every connection is closed after its answer (no keep-alive), so that Stop ends the service for
// every client at once.
//
// Owns its listening thread; Start and Stop from one controlling thread.

#include "RefServerCore.h"

#include <atomic>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

class TRefServer final
{
public:
    // ALog may be null.
    TRefServer(TRefServerConfig AConfig, std::shared_ptr<TRefServerLog> ALog);
    ~TRefServer();
    TRefServer(const TRefServer&) = delete;
    TRefServer& operator=(const TRefServer&) = delete;

    // Binds 127.0.0.1:APort (0 = a free port chosen by the system) and serves on a thread of its
    // own until Stop. Returns the port. Raises Exception when the port cannot be bound or the
    // server is already running.
    int Start(int APort);
    // Stops listening, closes the open connections and waits for the serving thread; safe to
    // call more than once. A later Start (on Port() to come back where clients expect it) serves
    // the same core: sessions and jobs survive, as they do when a real server restarts.
    void Stop();

    int Port() const noexcept { return FPort; }
    TRefServerCore& Core() noexcept { return FCore; }

private:
    TRefServerCore FCore;
    std::unique_ptr<httplib::Server> FHttp;
    std::thread FThread;
    std::atomic<bool> FStopping{false};
    int FPort = 0;
};

// The form parameters of an application/x-www-form-urlencoded body ("+" is a blank, %XX a byte,
// UTF-8 text). A name given twice keeps its first value.
QMap<QString, QString> DecodeFormBody(const QByteArray& ABody);
