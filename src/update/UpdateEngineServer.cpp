// The update engine's services that talk to the application server: the updater parameters the
// server hands out, and the session on a separate update server.

#include "common/IntegerConversion.h"
#include "common/XmlHelpers.h"
#include "platform/MemIniFile.h"
#include "runtime/BootLog.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "update/UpdateEngine.h"
#include "update/UpdaterParams.h"

// Each attribute below overwrites its parameter only when it is present and non-empty, so the
// server can leave any setting unchanged. The resource description passes through DecodeLineBreaks
// before it is stored.
void TUpdateEngine::LoadParamsFromServer()
{
    TUpdaterParams& params = LoadedUpdaterParams();
    INServerTaskPtr task;
    GetNServerTaskIntf(1, QStringLiteral("CLIENTUPDATE"),
                       QStringLiteral("get_resource_description"), task);
    QString data;
    task->Exec(data);
    const TXMLNode answer = LoadXMLNode(ParseTaskResultXML(data));

    QString value;
    if (ReadAttrNotEmpty(answer, QStringLiteral("client_resource_description"), value))
        params.SetResData(DecodeLineBreaks(value, true));
    if (ReadAttrNotEmpty(answer, QStringLiteral("client_update_type_default"), value)) {
        params.SetServerUpdateKind(UpdateKindFromNumber(StrToInt(value)));
        // A kind given by the server also sets TakedServer to true.
        params.SetTakedServer(true);
    }
    if (ReadAttrNotEmpty(answer, QStringLiteral("client_share_folder"), value))
        params.SetPath(value);
    if (ReadAttrNotEmpty(answer, QStringLiteral("client_pathes_list"), value))
        params.SetExPathes(value);
    if (ReadAttrNotEmpty(answer, QStringLiteral("update_server_ini"), value))
        params.SetConnectionIni(value);

    // This nested "ini" is read after update_server_ini, so when both are set it is the one kept.
    QString updaterParams;
    if (ReadChildStr(answer, QStringLiteral("client_updater_params"), updaterParams) &&
        !updaterParams.isEmpty()) {
        QString ini;
        if (ReadChildStr(LoadXMLNode(updaterParams), QStringLiteral("ini"), ini) && !ini.isEmpty())
            params.SetConnectionIni(ini);
    }
}

bool TUpdateEngine::GetUpdateServerConnection(std::unique_ptr<TNServer>& Server)
{
    // Server is cleared first, so after a false result or a raised error it holds no session.
    Server.reset();
    if (LoadedUpdaterParams().ConnectionIni().isEmpty())
        return false;
    WriteBootLog(QStringLiteral("Switching to update server.."));
    auto server = std::make_unique<TNServer>();
    {
        // The ini file lives only for this block and is freed once Init returns.
        const std::unique_ptr<TMemIniFile> ini = LoadedUpdaterParams().CreateConnectionIniFile();
        server->Init(ini.get());
    }
    WriteBootLog(QStringLiteral("Open connection..."));
    server->OpenNoBody();
    // Server receives the session only after OpenNoBody has returned without raising.
    Server = std::move(server);
    return true;
}
