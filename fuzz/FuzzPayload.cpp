// The compressed payload reader, from memory and from a device.

#include "common/InputLimits.h"
#include "server/CompressionUtils.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static const bool limited = [] {
        // A small bound keeps every run quick; the bound itself is what is being tried.
        TInputLimits limits;
        limits.MaxInflatedSize = 1 << 20;
        SetInputLimits(limits);
        return true;
    }();
    (void)limited;
    QByteArray bytes("gzipv2");
    bytes.append(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        QByteArray copy = bytes;
        DecompressPayload(copy);
    } catch (const std::exception&) {
    }
    try {
        QBuffer device;
        device.setData(bytes.mid(6));
        device.open(QIODevice::ReadOnly);
        ReadPayload(device);
    } catch (const std::exception&) {
    }
    return 0;
}
