#pragma once

// TFileMask: one level of an inventory mask, compiled once. "*.*" and "*" match every name (also
// one without a dot); otherwise "*" matches any run, "?" one character, "[a-z]" / "[!x]" one of /
// none of a set (a "[" without "]" is literal); anything else matches itself. Case-insensitive
// (Qt's case folding), counting code points. Immutable, shareable between threads; never raises.

#include <QString>
#include <QStringView>
#include <vector>

class TFileMask
{
public:
    explicit TFileMask(const QString& AMask);

    const QString& Mask() const { return FMask; }
    bool Matches(QStringView AName) const;

private:
    enum class TTokenKind { tkChar, tkAnyChar, tkAnyRun, tkSet };
    struct TRange
    {
        char32_t Low, High;
    };
    struct TToken
    {
        TTokenKind Kind;
        char32_t Char;  // tkChar: the folded character
        bool Negated;   // tkSet
        int FirstRange; // tkSet: its ranges in FRanges
        int RangeCount;
    };

    bool SetContains(const TToken& AToken, char32_t AChar) const;
    bool TokenMatches(const TToken& AToken, char32_t AChar) const;

    QString FMask;
    bool FMatchesAll = false;
    std::vector<TToken> FTokens;
    std::vector<TRange> FRanges;
};

// One-off match of a name against a mask part.
bool MatchesFileMask(QStringView AName, const QString& AMask);
