// The readers of the server's error answers, of every form. (Task results with warnings show
// them in a window and are left to the XML target.)

#include "common/NError.h"
#include "server/NServerError.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        INServerErrorPtr error;
        if (GetNServerErrorIntf(text, error)) {
            error->GetMessage();
            error->GetCode();
        }
    } catch (const std::exception&) {
    }
    try {
        const ENError error = ENError::CreateFromServerResult(text);
        error.Msg();
    } catch (const std::exception&) {
    }
    return 0;
}
