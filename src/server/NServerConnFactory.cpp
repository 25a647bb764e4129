/*
 * Picks the HTTP back-end when the mode equals "HTTP" in any letter case, and the CORBA back-end
 * for every other mode.
 */
#include "server/NServerConnFactory.h"

#include "server/NServerConnCorba.h"
#include "server/NServerConnHttp.h"

INServerConnectionPtr CreateServerConnection(const QString& AMode, const TMemIniFile* AIniFile)
{
    if (AMode.compare(QStringLiteral("HTTP"), Qt::CaseInsensitive) == 0)
        return std::make_shared<TfxHTTPConnection>(AIniFile);
    return std::make_shared<TCorbaIntf>(AIniFile);
}
