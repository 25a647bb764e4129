#include "InProcessRefServer.h"

#include "common/Exceptions.h"

#include <QFile>

TInProcessRefServer::~TInProcessRefServer()
{
    FServer.reset();
}

int TInProcessRefServer::Start(const QString& AConfigFile, int APort)
{
    FServer.reset();
    TRefServerHarness::Stop();
    TRefServerConfig config = TRefServerConfig::Load(AConfigFile);
    FLogFile = config.LogFile;
    std::shared_ptr<TRefServerLog> log;
    if (!FLogFile.isEmpty()) {
        QFile::remove(FLogFile);
        log = std::make_shared<TRefServerLog>(FLogFile, false);
    }
    FServer = std::make_unique<TRefServer>(std::move(config), log);
    FCorbaPort = 0;
    FPort = FServer->Start(APort);
    return FPort;
}

void TInProcessRefServer::Stop()
{
    if (FServer)
        FServer->Stop();
}

bool TInProcessRefServer::Restart(QString& AError)
{
    if (!FServer) {
        AError = QStringLiteral("no in-process server");
        return false;
    }
    try {
        const int port = FServer->Start(FPort);
        if (port != FPort) {
            AError = QStringLiteral("the server came back on port %1 instead of %2")
                         .arg(port)
                         .arg(FPort);
            return false;
        }
    } catch (const Exception& exception) {
        AError = exception.Message();
        return false;
    }
    return true;
}
