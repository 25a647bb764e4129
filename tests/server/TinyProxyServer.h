#pragma once

// A real HTTP proxy for tests: Debian's tinyproxy, run in the foreground on 127.0.0.1 with a
// configuration file of its own in a temporary folder, from construction to destruction.
// Started on a free loopback port; the constructor returns once the proxy accepts connections.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TinyProxyServer
{
public:
    // The tinyproxy program on the search path; empty when it is not installed.
    static QString ProgramPath();

    // Without a user name the proxy serves everyone; with one it demands Basic authentication
    // with AUser and APassword (neither may hold blanks or ":"). Raises std::runtime_error when
    // the proxy does not start.
    explicit TinyProxyServer(const QString& AUser = QString(),
                             const QString& APassword = QString());
    ~TinyProxyServer();
    TinyProxyServer(const TinyProxyServer&) = delete;
    TinyProxyServer& operator=(const TinyProxyServer&) = delete;

    int Port() const { return FPort; }
    // What the proxy wrote about its work so far (its log file), for failure messages.
    QString Log() const;

private:
    bool TryStart(const QString& AUser, const QString& APassword);
    void Stop();

    QTemporaryDir FFolder;
    QProcess FProcess;
    int FPort = 0;
};
