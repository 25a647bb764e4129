/*
 * Reads a release manifest and the signed release-info line, and writes the latter back. Parse
 * scans the text line by line. Digest lines become entries, indexed by their case-folded path so
 * that duplicates and lookups ignore letter case. Size lines are kept aside and applied only after
 * every digest line is read, because a size may come before its file's digest line; other lines
 * starting with "#" are skipped. ParseReleaseInfo and FormatReleaseInfo share the channel rule and
 * the expiry form, so formatted text is accepted again by the parser. Every fault raises
 * EReleaseManifestError through RaiseAtLine or RaiseReleaseInfo.
 */
#include "common/ReleaseManifest.h"

#include "common/InputLimits.h"

#include <QByteArrayView>
#include <QStringList>

#include <algorithm>

namespace {

constexpr qsizetype DigestDigits = 64;
const QByteArray SizePrefix = QByteArrayLiteral("# size ");

[[noreturn]] void RaiseAtLine(qsizetype ALine, const QString& AWhat)
{
    throw EReleaseManifestError(
        QStringLiteral("Release manifest, line %1: %2.").arg(QString::number(ALine), AWhat));
}

[[noreturn]] void RaiseReleaseInfo(const QString& AWhat)
{
    throw EReleaseManifestError(QStringLiteral("Release info: %1.").arg(AWhat));
}

// Accepts only ASCII digits and never empty text, so signs, blanks and "" are refused before any
// number conversion.
bool IsDecimal(QByteArrayView AText)
{
    return !AText.isEmpty() &&
           std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsDecimal(QStringView AText)
{
    return !AText.isEmpty() &&
           std::all_of(AText.begin(), AText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool IsHexDigit(char AChar)
{
    return (AChar >= '0' && AChar <= '9') || (AChar >= 'a' && AChar <= 'f') ||
           (AChar >= 'A' && AChar <= 'F');
}

// A path as the program folder will use it: relative, each level a real name.
void CheckPath(qsizetype ALine, const QString& APath)
{
    // Checked first, so that the messages below never quote a control character.
    for (const QChar c : APath) {
        // Category Cc covers C0, DEL and C1; the message shows at least four hex digits, so ESC
        // reads "U+001B".
        if (c.category() == QChar::Other_Control)
            RaiseAtLine(
                ALine,
                QStringLiteral("a path holds the control character U+%1")
                    .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0')));
    }
    if (APath.contains(u'\\'))
        RaiseAtLine(ALine, QStringLiteral("the path \"%1\" holds a backslash").arg(APath));
    if (APath.startsWith(u'/'))
        RaiseAtLine(ALine, QStringLiteral("the path \"%1\" is absolute").arg(APath));
    // An empty path, a doubled "/" or a trailing "/" each yields an empty level here; a leading
    // "/" has already been reported as absolute.
    for (const QStringView level : QStringView(APath).split(u'/')) {
        if (level.isEmpty())
            RaiseAtLine(ALine, QStringLiteral("the path \"%1\" has an empty level").arg(APath));
        if (level == u"." || level == u"..")
            RaiseAtLine(ALine,
                        QStringLiteral("the path \"%1\" has a \"%2\" level").arg(APath, level));
    }
}

TManifestEntry ParseDigestLine(qsizetype ALine, QByteArrayView AText)
{
    if (AText.startsWith('\\'))
        RaiseAtLine(ALine, QStringLiteral("file names in sha256sum's escaped form (a line "
                                          "starting with \"\\\") are not supported"));
    // At least 67 bytes: 64 digits, a blank, a blank or "*" for the mode, and a path of one byte
    // or more. An empty line fails here, so blank lines are refused.
    if (AText.size() < DigestDigits + 3 ||
        !std::all_of(AText.begin(), AText.begin() + DigestDigits, IsHexDigit) ||
        AText[DigestDigits] != ' ' ||
        (AText[DigestDigits + 1] != ' ' && AText[DigestDigits + 1] != '*'))
        RaiseAtLine(ALine, QStringLiteral("not a line of sha256sum (\"<64 hex digits>  <path>\" "
                                          "or \"<64 hex digits> *<path>\")"));
    TManifestEntry entry;
    // The path starts after the mode character, at 66, and takes whatever follows, blanks
    // included.
    entry.Path = QString::fromUtf8(AText.sliced(DigestDigits + 2));
    CheckPath(ALine, entry.Path);
    // The 64 digits were checked above, so this always yields 32 bytes.
    entry.Sha256 = QByteArray::fromHex(AText.first(DigestDigits).toByteArray());
    return entry;
}

struct TSizeLine
{
    qsizetype Line = 0;
    QString Path;
    qint64 Size = 0;
};

TSizeLine ParseSizeLine(qsizetype ALine, QByteArrayView AText)
{
    // Parse calls this only for lines that start with SizePrefix. Example: "# size 1024 bin/app"
    // gives rest "1024 bin/app", blank 4, size 1024 and path "bin/app".
    const QByteArrayView rest = AText.sliced(SizePrefix.size());
    const qsizetype blank = rest.indexOf(' ');
    // Refuses an empty number (blank first), an empty path (blank last) and a line with no blank;
    // the path is everything after the first blank.
    if (blank <= 0 || blank == rest.size() - 1)
        RaiseAtLine(ALine, QStringLiteral("not a size line (\"# size <bytes> <path>\")"));
    const QByteArrayView number = rest.first(blank);
    TSizeLine size{ALine, QString::fromUtf8(rest.sliced(blank + 1)), 0};
    const QString numberText = QString::fromUtf8(number);
    // Told apart from other non-numbers only for a clearer message: "-5" is reported as negative,
    // while "-" or "-x" is not a decimal number.
    if (number.startsWith('-') && IsDecimal(number.sliced(1)))
        RaiseAtLine(ALine,
                    QStringLiteral("the size %1 of \"%2\" is negative").arg(numberText, size.Path));
    if (!IsDecimal(number))
        RaiseAtLine(ALine, QStringLiteral("the size \"%1\" of \"%2\" is not a decimal number")
                               .arg(numberText, size.Path));
    bool valid = false;
    // The text is all digits by now, so a failure means the value exceeds the qint64 range.
    size.Size = number.toLongLong(&valid, 10);
    if (!valid)
        RaiseAtLine(
            ALine, QStringLiteral("the size %1 of \"%2\" is too large").arg(numberText, size.Path));
    return size;
}

bool IsChannelName(const QString& AName)
{
    return !AName.isEmpty() && AName.size() <= 64 &&
           std::all_of(AName.begin(), AName.end(), [](QChar c) {
               return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                      (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
           });
}

const QString ChannelRule =
    QStringLiteral("1 to 64 characters of A-Z, a-z, 0-9, \".\", \"_\" and \"-\"");

// "YYYY-MM-DDTHH:MM:SSZ" exactly; an invalid result when the text is not that or no real time.
QDateTime ParseUtcTime(const QString& AText)
{
    // Each "d" stands for one digit and every other character must match itself, so the text has
    // exactly 20 characters with fixed separators.
    static const QString Pattern = QStringLiteral("dddd-dd-ddTdd:dd:ddZ");
    if (AText.size() != Pattern.size())
        return {};
    for (qsizetype i = 0; i < Pattern.size(); ++i) {
        const bool digit = AText[i] >= u'0' && AText[i] <= u'9';
        if (Pattern[i] == u'd' ? !digit : AText[i] != Pattern[i])
            return {};
    }
    const auto number = [&AText](qsizetype AFrom, qsizetype ALength) {
        return QStringView(AText).sliced(AFrom, ALength).toInt();
    };
    // The pattern lets through values such as month 13, day 31 of a 30-day month or hour 24; QDate
    // and QTime reject those.
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

QString EReleaseManifestError::ClassName() const
{
    return QStringLiteral("EReleaseManifestError");
}

TReleaseManifest TReleaseManifest::Parse(const QByteArray& AText)
{
    // Checked before any scan, so oversized input is refused without further work.
    if (AText.size() > MaxManifestSize)
        throw EReleaseManifestError(LimitExceededMessage(QStringLiteral("The release manifest"),
                                                         MaxManifestSize, QStringLiteral("bytes")));
    TReleaseManifest manifest;
    QList<TSizeLine> sizes;
    qsizetype lineNumber = 0;
    for (qsizetype start = 0; start < AText.size();) {
        ++lineNumber;
        // A final newline leaves start at the end and ends the loop without an empty line; an
        // empty line in between reaches ParseDigestLine and is refused.
        qsizetype end = AText.indexOf('\n', start);
        if (end < 0)
            end = AText.size();
        QByteArrayView line(AText.constData() + start, end - start);
        start = end + 1;
        // Drops only the CR of a CRLF line end; a CR elsewhere stays and fails the path check as a
        // control character.
        if (line.endsWith('\r'))
            line.chop(1);
        // Line by line rather than once, to name the line; a newline never ends inside a UTF-8
        // sequence, so the result is the same.
        if (!line.isValidUtf8())
            RaiseAtLine(lineNumber, QStringLiteral("not valid UTF-8"));
        // Tested before the general "#" test, which would otherwise skip size lines.
        if (line.startsWith(SizePrefix)) {
            sizes.append(ParseSizeLine(lineNumber, line));
            continue;
        }
        if (line.startsWith('#'))
            continue;
        // Checked before the line is parsed, so the first digest line beyond MaxManifestEntries
        // raises even if it would also be a duplicate.
        if (manifest.FEntries.size() == MaxManifestEntries)
            RaiseAtLine(lineNumber, QStringLiteral("more than %1 entries").arg(MaxManifestEntries));
        TManifestEntry entry = ParseDigestLine(lineNumber, line);
        const QString key = entry.Path.toCaseFolded();
        const auto listed = manifest.FIndex.constFind(key);
        if (listed != manifest.FIndex.constEnd())
            RaiseAtLine(lineNumber,
                        QStringLiteral("the path \"%1\" is listed twice (as \"%2\" before; letter "
                                       "case is ignored)")
                            .arg(entry.Path, manifest.FEntries[*listed].Path));
        // The stored index is the position the entry is about to take in FEntries.
        manifest.FIndex.insert(key, manifest.FEntries.size());
        manifest.FEntries.append(std::move(entry));
    }
    if (manifest.FEntries.isEmpty())
        throw EReleaseManifestError(QStringLiteral("The release manifest lists no file."));
    for (const TSizeLine& size : sizes) {
        // A size line's path gets no CheckPath of its own, because it must match an entry whose
        // path passed it, ignoring letter case.
        const auto listed = manifest.FIndex.constFind(size.Path.toCaseFolded());
        if (listed == manifest.FIndex.constEnd())
            RaiseAtLine(
                size.Line,
                QStringLiteral("a size for \"%1\", which has no digest line").arg(size.Path));
        TManifestEntry& entry = manifest.FEntries[*listed];
        // Size stays -1 until it is set, so an earlier size of 0 still counts as given.
        if (entry.Size >= 0)
            RaiseAtLine(size.Line,
                        QStringLiteral("the size of \"%1\" is given twice").arg(size.Path));
        entry.Size = size.Size;
    }
    return manifest;
}

const TManifestEntry* TReleaseManifest::Find(const QString& APath) const
{
    const auto listed = FIndex.constFind(APath.toCaseFolded());
    return listed == FIndex.constEnd() ? nullptr : &FEntries[*listed];
}

TReleaseInfo ParseReleaseInfo(const QString& AText)
{
    // Caught first because splitting empty text gives one empty field, and the blank-separator
    // message would not fit.
    if (AText.isEmpty())
        RaiseReleaseInfo(QStringLiteral("the text is empty"));
    TReleaseInfo info;
    bool haveSequence = false;
    bool haveExpires = false;
    bool haveChannel = false;
    // A leading, trailing or doubled blank yields an empty field and is refused.
    for (const QString& field : AText.split(u' ')) {
        if (field.isEmpty())
            RaiseReleaseInfo(QStringLiteral("the fields must be separated by single blanks"));
        const qsizetype equals = field.indexOf(u'=');
        // Refuses a field without "=" and one with an empty name; the value may be empty or hold
        // further "=" characters, which are left to the field's own check.
        if (equals <= 0)
            RaiseReleaseInfo(
                QStringLiteral("the field \"%1\" is not of the form <name>=<value>").arg(field));
        const QString name = field.first(equals);
        const QString value = field.sliced(equals + 1);
        const auto once = [&name](bool& ASeen) {
            if (ASeen)
                RaiseReleaseInfo(QStringLiteral("the field \"%1\" is given twice").arg(name));
            ASeen = true;
        };
        if (name == u"sequence") {
            once(haveSequence);
            // IsDecimal comes first because toULongLong alone would accept a sign or surrounding
            // blanks; after it, a failure means more than 64 bits.
            bool valid = IsDecimal(QStringView(value));
            info.Sequence = valid ? value.toULongLong(&valid, 10) : 0;
            if (!valid)
                RaiseReleaseInfo(
                    QStringLiteral("the sequence \"%1\" is not a decimal number of at most 64 bits")
                        .arg(value));
        } else if (name == u"expires") {
            once(haveExpires);
            info.Expires = ParseUtcTime(value);
            if (!info.Expires.isValid())
                RaiseReleaseInfo(QStringLiteral("the expiry \"%1\" is not a UTC time of the form "
                                                "YYYY-MM-DDTHH:MM:SSZ")
                                     .arg(value));
        } else if (name == u"channel") {
            once(haveChannel);
            if (!IsChannelName(value))
                RaiseReleaseInfo(
                    QStringLiteral("the channel \"%1\" is not %2").arg(value, ChannelRule));
            info.Channel = value;
        } else {
            RaiseReleaseInfo(QStringLiteral("unknown field \"%1\" (sequence, expires and channel "
                                            "are expected)")
                                 .arg(name));
        }
    }
    // Names only the first missing field, in the order sequence, expires, channel.
    if (!haveSequence || !haveExpires || !haveChannel)
        RaiseReleaseInfo(QStringLiteral("the field \"%1\" is missing")
                             .arg(!haveSequence  ? QStringLiteral("sequence")
                                  : !haveExpires ? QStringLiteral("expires")
                                                 : QStringLiteral("channel")));
    return info;
}

QString FormatReleaseInfo(const TReleaseInfo& AInfo)
{
    if (!AInfo.Expires.isValid())
        RaiseReleaseInfo(QStringLiteral("the expiry is not a valid time"));
    const QDateTime expires = AInfo.Expires.toUTC();
    const QDate date = expires.date();
    const QTime time = expires.time();
    // The year is written with at least four digits and ParseUtcTime reads exactly four, so a year
    // outside 1 to 9999 could not be read back.
    if (date.year() < 1 || date.year() > 9999)
        RaiseReleaseInfo(QStringLiteral("the expiry's year %1 is outside 1 to 9999")
                             .arg(QString::number(date.year())));
    if (!IsChannelName(AInfo.Channel))
        RaiseReleaseInfo(
            QStringLiteral("the channel \"%1\" is not %2").arg(AInfo.Channel, ChannelRule));
    const auto digits = [](int AValue, int AWidth) {
        // Zero-padded to AWidth; wider values are not cut.
        return QStringLiteral("%1").arg(AValue, AWidth, 10, QLatin1Char('0'));
    };
    const QString expiresText =
        QStringLiteral("%1-%2-%3T%4:%5:%6Z")
            .arg(digits(date.year(), 4), digits(date.month(), 2), digits(date.day(), 2),
                 digits(time.hour(), 2), digits(time.minute(), 2), digits(time.second(), 2));
    // Only hour, minute and second are written, so milliseconds are dropped. Example: Sequence 42
    // and channel "stable" give "sequence=42 expires=... channel=stable".
    return QStringLiteral("sequence=%1 expires=%2 channel=%3")
        .arg(QString::number(AInfo.Sequence), expiresText, AInfo.Channel);
}
