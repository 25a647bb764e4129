#include "common/StringList.h"

// The ASCII run that keys and paths mostly are is compared in place; from the first character
// outside ASCII on, Qt's Unicode case folding compares the rest.
int CompareIgnoringCase(QStringView AString1, QStringView AString2) noexcept
{
    const qsizetype common = std::min(AString1.size(), AString2.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t a = AString1[i].unicode();
        char16_t b = AString2[i].unicode();
        if (a == b)
            continue;
        // A character outside ASCII may fold onto an ASCII one (KELVIN SIGN onto "k"); Qt
        // compares the rest by code points, so a pair of surrogates is compared whole.
        if (a >= 0x80 || b >= 0x80) {
            if (i > 0 && AString1[i - 1].isHighSurrogate())
                --i;
            return AString1.mid(i).compare(AString2.mid(i), Qt::CaseInsensitive);
        }
        if (a >= u'A' && a <= u'Z')
            a += u'a' - u'A';
        if (b >= u'A' && b <= u'Z')
            b += u'a' - u'A';
        if (a != b)
            return a < b ? -1 : 1;
    }
    return AString1.size() == AString2.size() ? 0 : AString1.size() < AString2.size() ? -1 : 1;
}

bool FoldAsciiKey(QStringView AString, std::string& AFolded)
{
    AFolded.resize(size_t(AString.size()));
    for (qsizetype i = 0; i < AString.size(); ++i) {
        char16_t c = AString[i].unicode();
        if (c >= 0x80) {
            AFolded.clear();
            return false;
        }
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        AFolded[size_t(i)] = char(c);
    }
    return true;
}
