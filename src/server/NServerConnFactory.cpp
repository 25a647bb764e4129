#include "server/NServerConnFactory.h"

#include "server/NServerConnHttp.h"
#include "ui/NError.h"

const QString CorbaNotSupportedMessage =
    QStringLiteral("Подключение к серверу приложений через CORBA не поддерживается этой сборкой. "
                   "Укажите в настройках подключения ServerMode=HTTP.");

INServerConnectionPtr CreateServerConnection(const QString& AMode, const TMemIniFile* AIniFile)
{
    if (AMode.compare(QStringLiteral("HTTP"), Qt::CaseInsensitive) == 0)
        return std::make_shared<TfxHTTPConnection>(AIniFile);
    throw ENError(CorbaNotSupportedMessage, -1);
}
