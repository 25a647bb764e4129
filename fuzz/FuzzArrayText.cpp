// The array text codec: the first two bytes choose the shape, the rest is the text.

#include "server/CompressionUtils.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 2)
        return 0;
    const int columns = AData[0] % 17;
    const int rows = AData[1] % 17;
    const bool oneDimensional = (AData[0] & 0x80) != 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData + 2),
                                           static_cast<qsizetype>(ASize - 2));
    try {
        const QVariant value = TextToVariantArray(text, columns, rows, oneDimensional);
        if (oneDimensional)
            VariantArrayToText(value);
    } catch (const std::exception&) {
    }
    return 0;
}
