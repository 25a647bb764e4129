#pragma once

// The release manifest lists every file of a release with its SHA-256 digest, as GNU sha256sum
// writes it ("<64 hex digits>  <path>", or " *<path>" in binary mode), paths relative to the
// program folder with "/" between levels. Comment lines "# size <bytes> <path>" add a file's
// size; sha256sum -c skips them, as every line starting with "#". The release's metadata travels
// in the trusted comment of the manifest's minisign signature ("sequence=... expires=...
// channel=..."). Both are read strictly: any fault raises EReleaseManifestError, for the
// manifest naming the line. Value types; any thread.

#include "common/Exceptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

class EReleaseManifestError : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override;
};

constexpr qsizetype MaxManifestSize = qsizetype(64) << 20;
constexpr qsizetype MaxManifestEntries = 200000;

struct TManifestEntry
{
    QString Path;      // as written, "/" between levels; relative, no empty, "." or ".." level
    QByteArray Sha256; // 32 raw bytes
    qint64 Size = -1;  // -1 when the manifest gives no size
};

class TReleaseManifest
{
public:
    // Reads a manifest in UTF-8. Refused: a line that is neither a digest, a size nor another
    // comment (blank lines among them; a final newline and CRLF line ends are fine), a path that
    // is absolute or has an empty, "." or ".." level, a backslash or a control character, a path
    // listed twice (letter case ignored, as in the program folder), a size of a path without a
    // digest or given twice, sha256sum's escaped names (lines starting with "\"), invalid UTF-8,
    // no entry at all, more than MaxManifestEntries entries or more than MaxManifestSize bytes.
    static TReleaseManifest Parse(const QByteArray& AText);

    // In the order of the manifest.
    const QList<TManifestEntry>& Entries() const { return FEntries; }
    // The entry whose path equals APath ignoring letter case; nullptr when there is none. Valid
    // while the manifest lives.
    const TManifestEntry* Find(const QString& APath) const;

private:
    QList<TManifestEntry> FEntries;
    QHash<QString, qsizetype> FIndex; // case-folded path -> index into FEntries
};

struct TReleaseInfo
{
    quint64 Sequence = 0; // grows with every release of a channel
    QDateTime Expires;    // UTC, whole seconds
    QString Channel;      // 1..64 of A-Z a-z 0-9 . _ -
};

// Reads "sequence=<decimal> expires=<YYYY-MM-DDTHH:MM:SSZ> channel=<name>": the three fields in
// any order, each once, separated by single blanks; any other field is refused. Raises
// EReleaseManifestError naming the fault.
TReleaseInfo ParseReleaseInfo(const QString& AText);
// Writes AInfo in that form (in the order above), the expiry in UTC to the second, fractions of a
// second dropped. Raises EReleaseManifestError for an invalid expiry, a year outside 1..9999 or
// a channel name ParseReleaseInfo would refuse.
QString FormatReleaseInfo(const TReleaseInfo& AInfo);
