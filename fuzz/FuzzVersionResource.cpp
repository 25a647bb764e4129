// The version resource readers over any file: PE resources, ELF sections and the version block.

#include "common/ElfSectionReader.h"
#include "common/PeResourceReader.h"
#include "common/VersionResource.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    // Any std::exception from the readers or the decoders ends this input quietly. A crash, or any
    // other kind of exception, still ends the run.
    try {
        QBuffer file;
        file.setData(bytes);
        file.open(QIODevice::ReadOnly);
        QByteArray block;
        // The bytes are tried as a PE file first, then as ELF. Anything else is taken whole as a
        // bare version block, so the decoders also run on raw input.
        if (IsPeFile(file))
            ReadPeResource(file, 16, 1 << 20, block);
        else if (IsElfFile(file))
            ReadElfSection(file, QByteArray(".fileversion"), 1 << 20, block);
        else
            block = bytes;
        TVSFixedFileInfo fixed;
        DecodeFixedFileInfo(block, fixed);
        TVersionValue value;
        // The three queries are the root, the translation list and one string-table path. Together
        // they make each kind of lookup walk the fuzzed block.
        VersionQueryValue(block, QStringLiteral("\\"), value);
        VersionQueryValue(block, QStringLiteral("\\VarFileInfo\\Translation"), value);
        VersionQueryValue(block, QStringLiteral("\\StringFileInfo\\041904E3\\FileVersion"), value);
    } catch (const std::exception&) {
    }
    return 0;
}
