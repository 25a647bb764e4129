// Date-time texts as servers write them.

#include "common/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <exception>

// Each input is read as UTF-8 text, parsed as a date-time, and the result is written back out as
// text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        DateTimeToISO(ISOToDateTime(text));
    } catch (const std::exception&) {
    }
    return 0;
}
