// clientupdater-release: the release manager's command for signed releases.
//
//   clientupdater-release make <folder> --key <secret key> --sequence <n>
//                                       --expires <time | +<days>d> --channel <name>
//   clientupdater-release verify <folder> --pubkey <public key> [--channel <name>]
//   clientupdater-release --help | --version
//
// "make" writes the folder's manifest ClientRelease.sha256 and has minisign sign it into
// ClientRelease.sha256.minisig; "verify" checks a release as a desktop would (ReleaseCommands.h).
// Exit status 0 on success, 1 when the release or the folder fails (the problems verify finds
// on standard output, every other reason on standard error), 2 for a wrong command line.

#include "ReleaseCommands.h"

#include "common/Exceptions.h"
#include "common/FileVersionInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstring>

namespace {

// Used in the version line and as the prefix of error messages; Usage and Help spell the name out
// themselves.
const char ProgramName[] = "clientupdater-release";

const char Usage[] = "Usage: clientupdater-release make <folder> --key <file> --sequence <n> "
                     "--expires <time> --channel <name>\n"
                     "  or:  clientupdater-release verify <folder> --pubkey <file> "
                     "[--channel <name>]\n";

const char Help[] =
    "\n"
    "Makes and checks signed releases of the client. A release is a folder of the client's\n"
    "files with two more in its root: ClientRelease.sha256, which lists every other file with\n"
    "its size and SHA-256 as sha256sum writes it, and ClientRelease.sha256.minisig, minisign's\n"
    "signature of that list, whose trusted comment holds the release's sequence number, expiry\n"
    "and channel.\n"
    "\n"
    "Commands:\n"
    "  make <folder>         write the folder's manifest and have minisign sign it\n"
    "  verify <folder>       check the release in the folder as a desktop would\n"
    "\n"
    "Options of make:\n"
    "  --key <file>          the minisign secret key\n"
    "  --sequence <n>        the release's number, higher than the last one of the channel\n"
    "  --expires <time>      when desktops stop accepting the release: a UTC time\n"
    "                        YYYY-MM-DDTHH:MM:SSZ, or +<days>d from now\n"
    "  --channel <name>      the release's channel (A-Z a-z 0-9 . _ -, at most 64)\n"
    "\n"
    "Options of verify:\n"
    "  --pubkey <file>       the minisign public key (.pub)\n"
    "  --channel <name>      the channel the release must be for\n"
    "\n"
    "Other options:\n"
    "  --help                show this text and exit\n"
    "  --version             show the program's version and exit\n"
    "\n"
    "make lists every regular file below the folder, sorted by path, and signs the list with\n"
    "minisign, which asks for the key's password on the terminal when the key has one. A\n"
    "symbolic link or special file, a name holding a control character or a backslash, a name\n"
    "that is not UTF-8 and two names that differ only in letter case are refused, and no\n"
    "release is made. The old signature is removed first; the new list and signature are put\n"
    "in place only when minisign has succeeded.\n"
    "\n"
    "verify checks the release without minisign: the signature with the public key, the\n"
    "trusted comment (printed: sequence, expiry, channel, key id), that the release has not\n"
    "expired, the channel when one is given, every listed file's size and SHA-256, and that\n"
    "the folder holds no file the list does not name. Each problem is one line\n"
    "\"<path>: <reason>\" on standard output; control characters of names are written as\n"
    "\\xHH.\n"
    "\n"
    "Exit codes:\n"
    "  0  the release was made, or it verified\n"
    "  1  the release was not made, or did not verify (the reasons are printed)\n"
    "  2  a wrong command line\n";

// Marks a wrong command line, which main answers with the usage text and exit code 2. Every other
// failure ends with 1.
class EUsage : public Exception
{
public:
    using Exception::Exception;
};

// The answer to "--help" or "--version", whichever comes first; -1 when neither is given.
int AnswerInformationOption(int argc, char* argv[])
{
    // Scans every argument before any parsing, so "--help" wins wherever it stands. In "make dir
    // --key --help" the help is printed even though "--help" would otherwise be taken as the key.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Usage, stdout);
            std::fputs(Help, stdout);
            return ExitSuccess;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // An empty version string is printed as "(no version information)".
            const QString version = TFileVersionInfo::GetExeVerStr(true);
            std::printf("%s %s\n", ProgramName,
                        version.isEmpty() ? "(no version information)"
                                          : version.toUtf8().constData());
            return ExitSuccess;
        }
    }
    return -1;
}

// The options of a command: "--name value" pairs among which stands the one folder.
struct TCommandLine
{
    QString Folder;
    QHash<QString, QString> Values;
};

// Starts at 2 because arguments 0 and 1 are the program and the command. An option takes the next
// argument as its value whatever it is: "--channel --key" sets the channel to "--key". Only
// arguments beginning with "--" count as unknown options; "-x" becomes the folder.
TCommandLine ParseCommand(const QStringList& AArguments, const QStringList& AOptions)
{
    TCommandLine line;
    for (qsizetype i = 2; i < AArguments.size(); ++i) {
        const QString& argument = AArguments[i];
        if (AOptions.contains(argument)) {
            if (i + 1 >= AArguments.size())
                throw EUsage(argument + QStringLiteral(" needs a value"));
            if (line.Values.contains(argument))
                throw EUsage(argument + QStringLiteral(" is given twice"));
            line.Values.insert(argument, AArguments[++i]);
        } else if (argument.startsWith(u"--")) {
            throw EUsage(QStringLiteral("unknown option %1 of %2").arg(argument, AArguments[1]));
        } else if (line.Folder.isEmpty()) {
            // An empty Folder means that no folder has been given yet. Without this check, ""
            // would be accepted and a later argument could still become the folder.
            if (argument.isEmpty())
                throw EUsage(QStringLiteral("the folder is an empty name"));
            line.Folder = argument;
        } else {
            throw EUsage(QStringLiteral("one folder only, not also %1").arg(argument));
        }
    }
    if (line.Folder.isEmpty())
        throw EUsage(QStringLiteral("no folder given"));
    return line;
}

// Only checks that the option was given; an empty value such as --key "" passes.
QString Required(const TCommandLine& ALine, const QString& AOption)
{
    const auto value = ALine.Values.constFind(AOption);
    if (value == ALine.Values.constEnd())
        throw EUsage(AOption + QStringLiteral(" is missing"));
    return *value;
}

// A UTC time "YYYY-MM-DDTHH:MM:SSZ", or "+<days>d" from now; it must lie in the future.
QDateTime ParseExpiry(const QString& AText)
{
    // Read once, so that both the "+<days>d" base and the past check use the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime expires;
    // Built once, on the first call. {1,6} allows at most 999999 days.
    static const QRegularExpression Days(QStringLiteral("^\\+([0-9]{1,6})d$"));
    static const QRegularExpression Time(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z$"));
    if (const QRegularExpressionMatch match = Days.match(AText); match.hasMatch()) {
        // Only forms such as "+0d" or "+000d" fail this test.
        const int days = match.captured(1).toInt();
        if (days < 1)
            throw EUsage(
                QStringLiteral("--expires +%1d: a release lasts at least one day").arg(days));
        // Drops the milliseconds so that the expiry falls on a whole second: at 12:00:05.730,
        // "+30d" gives 12:00:05 thirty days later.
        const QDateTime second(now.date(),
                               QTime(now.time().hour(), now.time().minute(), now.time().second()),
                               Qt::UTC);
        expires = second.addDays(days);
    } else if (const QRegularExpressionMatch match = Time.match(AText); match.hasMatch()) {
        const auto number = [&match](int AGroup) { return match.captured(AGroup).toInt(); };
        const QDate date(number(1), number(2), number(3));
        const QTime time(number(4), number(5), number(6));
        // The pattern admits any digits, so a month 13, day 31 of a 30-day month, hour 24 or
        // second 60 is caught here by QDate and QTime.
        if (!date.isValid() || !time.isValid())
            throw EUsage(QStringLiteral("--expires %1 is no real time").arg(AText));
        expires = QDateTime(date, time, Qt::UTC);
    } else {
        throw EUsage(QStringLiteral("--expires takes a UTC time YYYY-MM-DDTHH:MM:SSZ or "
                                    "+<days>d, not \"%1\"")
                         .arg(AText));
    }
    // Applies to both forms; a given UTC time equal to now also fails.
    if (expires <= now)
        throw EUsage(QStringLiteral("--expires %1 lies in the past").arg(AText));
    return expires;
}

quint64 ParseSequence(const QString& AText)
{
    static const QRegularExpression Decimal(QStringLiteral("^[0-9]+$"));
    // The pattern lets only digits through. toULongLong then refuses values above 2^64−1:
    // 18446744073709551616 fails, one less passes.
    bool valid = Decimal.match(AText).hasMatch();
    const quint64 sequence = valid ? AText.toULongLong(&valid, 10) : 0;
    if (!valid)
        throw EUsage(
            QStringLiteral("--sequence takes a whole number of at most 64 bits, not \"%1\"")
                .arg(AText));
    return sequence;
}

// The channel rule is the release info's own: FormatReleaseInfo refuses what a desktop would.
void CheckChannel(const QString& AChannel)
{
    try {
        // The formatted text is dropped. An EReleaseManifestError raised for this info becomes a
        // usage error carrying its message.
        FormatReleaseInfo({0, QDateTime::currentDateTimeUtc(), AChannel});
    } catch (const EReleaseManifestError& E) {
        throw EUsage(QStringLiteral("--channel: ") + E.Message());
    }
}

TMakeOptions ParseMake(const QStringList& AArguments)
{
    const TCommandLine line =
        ParseCommand(AArguments, {QStringLiteral("--key"), QStringLiteral("--sequence"),
                                  QStringLiteral("--expires"), QStringLiteral("--channel")});
    TMakeOptions options;
    options.Folder = line.Folder;
    // Checked in this order: key, sequence, expiry, channel. The first one missing or malformed is
    // the one reported.
    options.SecretKey = Required(line, QStringLiteral("--key"));
    options.Info.Sequence = ParseSequence(Required(line, QStringLiteral("--sequence")));
    options.Info.Expires = ParseExpiry(Required(line, QStringLiteral("--expires")));
    options.Info.Channel = Required(line, QStringLiteral("--channel"));
    CheckChannel(options.Info.Channel);
    return options;
}

TVerifyOptions ParseVerify(const QStringList& AArguments)
{
    const TCommandLine line =
        ParseCommand(AArguments, {QStringLiteral("--pubkey"), QStringLiteral("--channel")});
    TVerifyOptions options;
    options.Folder = line.Folder;
    options.PublicKey = Required(line, QStringLiteral("--pubkey"));
    // Without --channel the channel stays empty, which VerifyRelease takes as any channel.
    if (line.Values.contains(QStringLiteral("--channel"))) {
        options.Channel = line.Values.value(QStringLiteral("--channel"));
        CheckChannel(options.Channel);
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the application object exists, so --help and --version need nothing from
    // Qt's startup.
    if (const int answered = AnswerInformationOption(argc, argv); answered >= 0)
        return answered;
    // QProcess, which runs minisign, wants an application object.
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);

    // value(1) gives an empty string when no command is given, which the branches below report.
    const QString command = arguments.value(1);
    // Both are made, but only the one belonging to the command is filled in and used.
    TMakeOptions makeOptions;
    TVerifyOptions verifyOptions;
    try {
        if (command == u"make")
            makeOptions = ParseMake(arguments);
        else if (command == u"verify")
            verifyOptions = ParseVerify(arguments);
        else if (command.isEmpty())
            throw EUsage(QStringLiteral("no command given (make or verify)"));
        else
            throw EUsage(QStringLiteral("unknown command \"%1\" (make or verify)").arg(command));
    } catch (const EUsage& E) {
        // The reason comes first, then the usage lines, all on standard error.
        err << ProgramName << ": " << E.Message() << '\n' << Usage;
        return ExitUsage;
    }

    try {
        // command can only be "make" or "verify" here; any other value has already returned with
        // ExitUsage.
        return command == u"make" ? MakeRelease(makeOptions, out, err)
                                  : VerifyRelease(verifyOptions, out);
    } catch (const std::exception& E) {
        // Flushes what the command already wrote to standard output, so that it comes out before
        // the error line.
        out.flush();
        err << ProgramName << ": " << ExceptionMessage(E) << '\n';
        return ExitFailure;
    }
}
