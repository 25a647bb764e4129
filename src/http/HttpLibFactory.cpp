/*
 * Maps the HttpLib setting text to a back-end; only "WINHTTP" leaves the default.
 */
#include "http/HttpLibFactory.h"

#include "http/HttpLibCurl.h"
#include "http/HttpLibQt.h"

IfxHttpLibPtr CreateHttpLib(const QString& AHttpLib)
{
    if (AHttpLib.compare(QLatin1String("WINHTTP"), Qt::CaseInsensitive) == 0)
        return CreateWinHttpLib();
    return CreateSocketHttpLib();
}
