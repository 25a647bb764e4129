// The readers of the server update's answers: the changes of a "compare_files" answer with the
// check of each name, and one part of a "get_file" answer with the count of requests.

#include "common/InputLimits.h"
#include "common/XmlHelpers.h"
#include "update/ServerFileAnswers.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static const bool limited = [] {
        // Small bounds, so that the fuzzer reaches them with small inputs.
        TInputLimits limits;
        limits.MaxAnswerElements = 64;
        SetInputLimits(limits);
        return true;
    }();
    (void)limited;

    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    TXMLNode answer;
    try {
        answer = LoadXMLElement(text, false);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        for (const TServerFileChange& change : ReadFileChanges(answer)) {
            try {
                if (change.Action != TServerFileChange::TAction::Skip)
                    CheckServerFileName(change.Name);
                BareServerKey(change.Name);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    // The offset and the size of the part asked for come from the input's length, so that the
    // bounds of both are reached.
    const qint64 offset = qint64(ASize % 5) * 40;
    const int partSize = 16 + int(ASize % 13) * 8;
    try {
        const QString name = QStringLiteral("\\bin\\client.dll");
        const TServerFilePart part = ReadFilePart(answer, name, offset, partSize, 256);
        CheckPartRequests(name, qint64(ASize % 97), offset + part.Data.size(), partSize);
    } catch (const std::exception&) {
    }
    return 0;
}
