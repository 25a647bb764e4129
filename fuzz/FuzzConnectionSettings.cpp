// The connection settings over any file: the merged connection parameter list, the lookups the
// program makes in it, the input limits it sets, and the in-memory settings a server hands out.

#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"
#include "server/ConnectionSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static QTemporaryDir folder;
    static const QString fileName = folder.filePath(QStringLiteral("Vyr2Clnt.ini"));
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    IniFileName = fileName;
    ResetConnectionParams();
    try {
        ConnectionParams();
        for (const char* key : {"ServerMode", "URL", "HttpLib", "ProxyUser", "LibPath", ""})
            ConnectionParam(QString::fromLatin1(key));
        LoadInputLimits();
    } catch (const std::exception&) {
    }

    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        TMemIniFile ini;
        ini.SetStrings(text);
        for (const char* section : {"SERVER", "HTTP", "CORBA"})
            ReadConnectionSetting(&ini, QString::fromLatin1(section), QStringLiteral("ServerMode"));
    } catch (const std::exception&) {
    }
    return 0;
}
