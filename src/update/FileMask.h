#pragma once

// TFileMask: one name pattern of an inventory mask (the text between two separators), compiled
// once and matched against many file or folder names.
//
// "*.*" and "*" match every name, "*.*" also a name without a dot. Otherwise "*" matches any run
// of characters (the empty one too), "?" exactly one character, "[...]" one character from a set
// of characters and ranges ("[a-z]", "[abc]"), negated by a leading "!" ("[!x]"); a "[" without
// its "]" is an ordinary character. Every other character, the dot included, matches itself.
// Matching ignores letter case by Qt's Unicode case folding and counts characters as Unicode
// code points (a surrogate pair is one character).
//
// Immutable after construction; may be shared between threads. Raises nothing.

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
