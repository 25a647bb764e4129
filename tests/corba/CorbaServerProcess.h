#pragma once

// The reference server with its CORBA front-end as a separate process on free loopback ports,
// with a configuration and request log in a temporary folder. It stops when the object goes.

#include "support/TempFolder.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class TCorbaServerProcess final
{
public:
    // Users "nobody" (no password) and "demo" (password "demo"); tasks need no trust code;
    // metadata of the provider "DEMO". AExtraConfig is appended to the configuration.
    explicit TCorbaServerProcess(const QByteArray& AExtraConfig = {});
    ~TCorbaServerProcess();
    TCorbaServerProcess(const TCorbaServerProcess&) = delete;
    TCorbaServerProcess& operator=(const TCorbaServerProcess&) = delete;

    // Empty when the server started; otherwise why not.
    const QString& Error() const { return FError; }
    int CorbaPort() const { return FCorbaPort; }
    // "127.0.0.1:<corba port>".
    QString Address() const;
    // The request log without the time stamps.
    QStringList LogLines() const;

    TempFolder Folder;

private:
    QProcess FProcess;
    QString FError;
    int FCorbaPort = 0;
};
