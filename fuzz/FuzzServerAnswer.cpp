// The readers of the server's answers: task results with their warnings, and error documents
// of every form.

#include "server/NServerTask.h"
#include "ui/NError.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        ParseTaskResultXML(text);
    } catch (const std::exception&) {
    }
    try {
        const ENError error = ENError::CreateFromServerResult(text);
        error.Msg();
    } catch (const std::exception&) {
    }
    return 0;
}
