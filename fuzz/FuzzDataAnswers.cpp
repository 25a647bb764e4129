// The session's data answers: the first byte chooses the reader (even: the metadata decoding,
// odd: the data fetch answer), the rest is the text.

#include "server/NServerDataFetch.h"
#include "server/NServerMetadata.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData + 1),
                                           static_cast<qsizetype>(ASize - 1));
    try {
        if (AData[0] % 2 == 0) {
            TNServerMetadata metadata;
            DecodeMetadata(text, metadata);
        } else {
            ParseFetchAnswer(text);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
