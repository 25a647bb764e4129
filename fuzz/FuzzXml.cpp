// The XML helpers over any text: parsing, the iterative walks and the raw-text readers.

#include "common/XmlHelpers.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        const TXMLNode root = LoadXMLElement(text, false);
        // The walks run only when the parse gave a non-null root.
        if (root) {
            DescendantElementsNamed(root, QStringLiteral("FILE"), 1000);
            GetElementCDataText(root, QStringLiteral("MESSAGE"));
            FirstDescendantElementNamed(root, QStringLiteral("FILE")).Text();
            for (const TXMLNode& child : ChildElements(root))
                GetChildCData(child, QStringLiteral("PARAMS"));
            root.XML();
        }
    } catch (const std::exception&) {
    }
    // The raw-text readers work on the unparsed string, so they still run when the parse above
    // threw.
    try {
        QString value;
        ExtractCDataVal(text, QStringLiteral("MESSAGE"), value);
        qsizetype position = 0;
        ReadXMLText(text, position);
    } catch (const std::exception&) {
    }
    // These two calls sit outside any try, so an exception from either ends the run as a finding.
    DecodeLineBreaks(text, true);
    QString between;
    FindBetween(text, QStringLiteral("job_id=\""), QStringLiteral("\""), between);
    return 0;
}
