#include "common/CodePage.h"

#include "common/Exceptions.h"

#include <iconv.h>

bool EncodeInCodePage(const QString& AText, const QString& ACodePage, QByteArray& AResult)
{
    const iconv_t converter = iconv_open(ACodePage.toLatin1().constData(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        throw Exception(QStringLiteral("Unknown code page \"%1\"").arg(ACodePage));
    QByteArray input = AText.toUtf8();
    // A single-byte code page never needs more bytes than the UTF-8 text has.
    AResult = QByteArray(input.size() + 1, '\0');
    char* in = input.data();
    std::size_t inLeft = static_cast<std::size_t>(input.size());
    char* out = AResult.data();
    std::size_t outLeft = static_cast<std::size_t>(AResult.size());
    const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    // A character the code page lacks stops the conversion (EILSEQ); a non-zero count would be
    // characters replaced by approximations, which are not accepted either.
    if (converted != 0 || inLeft != 0) {
        AResult.clear();
        return false;
    }
    AResult.truncate(AResult.size() - static_cast<qsizetype>(outLeft));
    return true;
}
