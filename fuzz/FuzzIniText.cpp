// The ini reader over any text, as settings files and the server's connection settings come.

#include "platform/MemIniFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        TMemIniFile ini;
        ini.SetStrings(text);
        for (const QString& section : ini.ReadSections())
            for (const QString& key : ini.ReadSection(section))
                ini.ReadString(section, key, QString());
    } catch (const std::exception&) {
    }
    return 0;
}
