/*
 * Reads the proxy the environment names: the first non-blank of four variables is parsed as a URL
 * when it holds "://", otherwise split at its first colon, and any exception leaves both outputs
 * empty and gives false.
 */
#include "http/SystemProxy.h"

#include <QUrl>

bool ReadSystemProxy(QString& AHost, QString& APort)
{
    AHost.clear();
    APort.clear();
    try {
        static const char* const Names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                            "HTTP_PROXY"};
        QString value;
        for (const char* name : Names) {
            value = qEnvironmentVariable(name).trimmed();
            if (!value.isEmpty())
                break;
        }
        if (value.contains(QStringLiteral("://"))) {
            const QUrl url(value);
            if (url.isValid()) {
                AHost = url.host();
                if (url.port() >= 0)
                    APort = QString::number(url.port());
            }
        } else {
            const qsizetype colon = value.indexOf(QLatin1Char(':'));
            AHost = (colon < 0 ? value : value.left(colon)).trimmed();
            if (colon >= 0)
                APort = value.mid(colon + 1).trimmed();
        }
        // With ":8080" the host is empty and the port "8080", so the port is dropped: a port never
        // comes back without a host.
        if (AHost.isEmpty())
            APort.clear();
        return !AHost.isEmpty();
    } catch (...) {
        // Proxy discovery is a convenience: a failure means no system proxy.
        AHost.clear();
        APort.clear();
        return false;
    }
}
