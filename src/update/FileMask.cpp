/*
 * Compiles one mask level into a token list and matches names against it. The constructor decodes
 * the mask into code points, merges runs of asterisks, stores literal characters case-folded and
 * keeps each bracket set as a slice of FRanges. Matches folds the name the same way and walks the
 * tokens, backtracking only to the last asterisk. MatchesFileMask compiles a new mask on every
 * call, so repeated matching should keep a TFileMask instead.
 */
#include "update/FileMask.h"

#include <QChar>
#include <QVarLengthArray>
#include <utility>

namespace {

using TCodePoints = QVarLengthArray<char32_t, 128>;

// The text as code points; a lone surrogate stands for itself.
void Decode(QStringView AText, TCodePoints& AResult)
{
    AResult.clear();
    const qsizetype size = AText.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = AText[i];
        if (c.isHighSurrogate() && i + 1 < size && AText[i + 1].isLowSurrogate()) {
            AResult.append(QChar::surrogateToUcs4(c, AText[i + 1]));
            ++i;
        } else {
            AResult.append(c.unicode());
        }
    }
}

char32_t Fold(char32_t AChar)
{
    return QChar::toCaseFolded(AChar);
}

} // namespace

TFileMask::TFileMask(const QString& AMask) : FMask(AMask)
{
    // Checked on the raw text before tokenising, so "*.*" also matches names without a dot, which
    // its tokens alone would not.
    if (AMask == QLatin1String("*.*")) {
        FMatchesAll = true;
        return;
    }
    TCodePoints mask;
    Decode(AMask, mask);
    const qsizetype size = mask.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char32_t c = mask[i];
        if (c == U'*') {
            // A run of asterisks means no more than one.
            if (FTokens.empty() || FTokens.back().Kind != TTokenKind::tkAnyRun)
                FTokens.push_back({TTokenKind::tkAnyRun, 0, false, 0, 0});
            continue;
        }
        if (c == U'?') {
            FTokens.push_back({TTokenKind::tkAnyChar, 0, false, 0, 0});
            continue;
        }
        if (c == U'[') {
            // The set ends at the first "]", so "]" can never be a member; "[]" gives a set with
            // no ranges that matches nothing, and "[!]" one that matches any character.
            qsizetype close = i + 1;
            while (close < size && mask[close] != U']')
                ++close;
            if (close < size) {
                TToken token{TTokenKind::tkSet, 0, false, static_cast<int>(FRanges.size()), 0};
                qsizetype k = i + 1;
                if (k < close && mask[k] == U'!') {
                    token.Negated = true;
                    ++k;
                }
                while (k < close) {
                    char32_t low = mask[k];
                    char32_t high = low;
                    // A range needs a character after the "-", so in "[a-]" both "a" and "-" are
                    // single members.
                    if (k + 2 < close && mask[k + 1] == U'-') {
                        high = mask[k + 2];
                        k += 3;
                    } else {
                        ++k;
                    }
                    // Range ends are kept unfolded and in order, so "[z-a]" becomes "a" to "z";
                    // SetContains makes up for the missing folding.
                    if (high < low)
                        std::swap(low, high);
                    FRanges.push_back({low, high});
                    ++token.RangeCount;
                }
                FTokens.push_back(token);
                i = close;
                continue;
            }
            // No closing bracket: the "[" is an ordinary character.
        }
        FTokens.push_back({TTokenKind::tkChar, Fold(c), false, 0, 0});
    }
    // A mask of asterisks only, such as "***", compiles to a single run and matches every name,
    // the empty one included; an empty mask has no tokens and matches only the empty name.
    FMatchesAll = FTokens.size() == 1 && FTokens.front().Kind == TTokenKind::tkAnyRun;
}

bool TFileMask::SetContains(const TToken& AToken, char32_t AChar) const
{
    // AChar arrives folded; its upper and lower forms are tried as well, so that "[A-Z]" and
    // "[a-z]" both take either case.
    const char32_t candidates[] = {AChar, QChar::toUpper(AChar), QChar::toLower(AChar)};
    for (int r = AToken.FirstRange; r < AToken.FirstRange + AToken.RangeCount; ++r) {
        const TRange& range = FRanges[static_cast<size_t>(r)];
        for (const char32_t c : candidates) {
            if (c >= range.Low && c <= range.High)
                return true;
        }
    }
    return false;
}

bool TFileMask::TokenMatches(const TToken& AToken, char32_t AChar) const
{
    switch (AToken.Kind) {
    case TTokenKind::tkChar:
        // Both sides were folded, the token when the mask was compiled and the character when
        // Matches decoded the name, so plain equality ignores case.
        return AToken.Char == AChar;
    case TTokenKind::tkAnyChar:
        return true;
    case TTokenKind::tkSet:
        return SetContains(AToken, AChar) != AToken.Negated;
    case TTokenKind::tkAnyRun:
        break;
    }
    return false;
}

bool TFileMask::Matches(QStringView AName) const
{
    if (FMatchesAll)
        return true;
    TCodePoints name;
    Decode(AName, name);
    for (char32_t& c : name)
        c = Fold(c);

    // Every token but the asterisk takes exactly one character, so remembering the last
    // asterisk is enough: on a mismatch it takes one more character and matching resumes.
    const size_t tokens = FTokens.size();
    const qsizetype size = name.size();
    size_t t = 0;
    qsizetype n = 0;
    size_t starToken = tokens; // none yet
    qsizetype starName = 0;
    // For mask "a*c" and name "abcbc": "a" matches, the asterisk records name position 1, "b"
    // fails against "c" so the asterisk takes it, "c" matches, the second "b" finds no token left
    // and sends matching back to the asterisk, which grows until the final "c" matches at the end.
    while (n < size) {
        if (t < tokens && FTokens[t].Kind == TTokenKind::tkAnyRun) {
            starToken = t++;
            starName = n;
        } else if (t < tokens && TokenMatches(FTokens[t], name[n])) {
            ++t;
            ++n;
        } else if (starToken != tokens) {
            t = starToken + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Asterisks left at the end may match nothing, so "abc*" still matches "abc".
    while (t < tokens && FTokens[t].Kind == TTokenKind::tkAnyRun)
        ++t;
    return t == tokens;
}

bool MatchesFileMask(QStringView AName, const QString& AMask)
{
    return TFileMask(AMask).Matches(AName);
}
