// serverdata: a developer's look at the data requests of an application server.
//
//   serverdata [options] <provider>
//
// Logs in through the connection settings of a "Vyr2Clnt.ini" (the same settings, back-end
// choice and limits as the client programs), prints the provider's metadata and then pages of
// its data set, read with the data fetch task, as tables on standard output. Exit status 0 on
// success, 1 when the server or the settings fail (the message on standard error), 2 for a
// wrong command line.

#include "app/DialogUserInteraction.h"
#include "common/Currency.h"
#include "common/DateTime.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "common/SafeText.h"
#include "runtime/AppGlobals.h"
#include "server/NServer.h"
#include "server/NServerHandlers.h"
#include "server/NServerMetadata.h"
#include "ui/HeadlessRun.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>
#include <cmath>
#include <cstdio>

namespace {

const char Usage[] = "Usage: serverdata [options] <provider>\n";

const char Help[] =
    "\n"
    "Prints the metadata of a data provider of the application server and pages of its data\n"
    "set (the task DATASETFETCH \"fetch\"), logged in through the connection settings of a\n"
    "Vyr2Clnt.ini, as the client programs are.\n"
    "\n"
    "Options:\n"
    "  --ini <file>          the connection settings (default: Vyr2Clnt.ini in the current\n"
    "                        folder)\n"
    "  --user <name>         the login (default: nobody)\n"
    "  --password-stdin      read the password from the first line of standard input\n"
    "                        (default: the empty password)\n"
    "  --budget <n>          the budget of the session (default: 0)\n"
    "  --fields <a,b,...>    the fields to fetch, in this order (default: all)\n"
    "  --param <NAME=VALUE>  a parameter of the data set; may be repeated\n"
    "  --index-field <name>  the field whose value on a page's last record starts the next page\n"
    "                        (default: the first field fetched)\n"
    "  --max-rows <n>        records per page (default: 20; 0: all in one page)\n"
    "  --pages <n>           pages to read at most (default: 1; 0: until the last)\n"
    "  --data-version <v>    the data version the first page is asked from (default: 0)\n"
    "  --metadata-only       print the metadata, fetch nothing\n"
    "  --help                show this text and exit\n"
    "\n"
    "Without a display, questions of the session (an open session of the same user, a lost\n"
    "connection) are answered with their default and written to standard error.\n";

// Filled by ParseOptions and read by Run; the defaults match the Help text. ParamNames and
// ParamValues are parallel lists: entry i of each comes from the same --param, in command-line
// order. An empty Fields list means every field of the metadata.
struct TOptions
{
    QString Ini = QStringLiteral("Vyr2Clnt.ini");
    QString User = QStringLiteral("nobody");
    bool PasswordFromStdin = false;
    qint64 Budget = 0;
    QStringList Fields;
    QStringList ParamNames;
    QStringList ParamValues;
    QString IndexField;
    int MaxRows = 20;
    int Pages = 1;
    // Set only by --data-version through TextToCurrency; otherwise it keeps the default value of
    // TCurrency.
    TCurrency DataVersion;
    bool MetadataOnly = false;
    QString Provider;
};

// Marks mistakes on the command line: main catches it only around ParseOptions and exits with 2,
// while failures of the run exit with 1.
class EUsage : public Exception
{
public:
    using Exception::Exception;
};

// toInt fails on text that is not a whole number within the range of int, and negatives are
// refused too. For example, "--pages -1" throws, and "--max-rows 0" passes and means all records
// in one page. --budget goes through here as well, so it is bounded by int although Budget is
// qint64.
int ToNumber(const QString& AOption, const QString& AText)
{
    bool ok = false;
    const int value = AText.toInt(&ok);
    if (!ok || value < 0)
        throw EUsage(QStringLiteral("%1 takes a number from 0, not \"%2\"").arg(AOption, AText));
    return value;
}

// Starts at index 1 to skip the program name. A later option overwrites an earlier one, except
// --param, which accumulates. --help never reaches here because main checks for it first.
TOptions ParseOptions(const QStringList& AArguments)
{
    TOptions options;
    for (qsizetype i = 1; i < AArguments.size(); ++i) {
        const QString& option = AArguments[i];
        // Advances i, so an option's value is consumed and not read as the next option. An option
        // at the end of the line with no value throws.
        const auto value = [&]() -> QString {
            if (i + 1 >= AArguments.size())
                throw EUsage(option + QStringLiteral(" needs a value"));
            return AArguments[++i];
        };
        if (option == u"--ini") {
            options.Ini = value();
        } else if (option == u"--user") {
            options.User = value();
        } else if (option == u"--password-stdin") {
            options.PasswordFromStdin = true;
        } else if (option == u"--budget") {
            options.Budget = ToNumber(option, value());
        } else if (option == u"--fields") {
            // With SkipEmptyParts, "a,,b" gives a and b, and "," gives an empty list, which means
            // all fields.
            options.Fields = value().split(u',', Qt::SkipEmptyParts);
        } else if (option == u"--param") {
            const QString pair = value();
            // The split is at the first '=': "A=b=c" gives name A and value "b=c". at is -1 when
            // there is no '=' and 0 when the name is empty, and both are refused. An empty value
            // is allowed.
            const qsizetype at = pair.indexOf(u'=');
            if (at <= 0)
                throw EUsage(QStringLiteral("--param takes NAME=VALUE, not \"%1\"").arg(pair));
            options.ParamNames << pair.left(at);
            options.ParamValues << pair.mid(at + 1);
        } else if (option == u"--index-field") {
            options.IndexField = value();
        } else if (option == u"--max-rows") {
            options.MaxRows = ToNumber(option, value());
        } else if (option == u"--pages") {
            options.Pages = ToNumber(option, value());
        } else if (option == u"--data-version") {
            const QString text = value();
            try {
                options.DataVersion = TextToCurrency(text);
            } catch (const Exception& E) {
                // The conversion's own error becomes a usage error, so a bad version exits with 2,
                // not 1.
                throw EUsage(QStringLiteral("--data-version: ") + E.Message());
            }
        } else if (option == u"--metadata-only") {
            options.MetadataOnly = true;
        } else if (option.startsWith(u"--")) {
            throw EUsage(QStringLiteral("unknown option ") + option);
        } else if (options.Provider.isEmpty()) {
            options.Provider = option;
        } else {
            throw EUsage(QStringLiteral("one provider only, not also ") + option);
        }
    }
    if (options.Provider.isEmpty())
        throw EUsage(QStringLiteral("no provider given"));
    return options;
}

// Left-aligned columns, two blanks apart, a rule under the heading.
void PrintTable(QTextStream& AOut, const QStringList& AHeading, const QList<QStringList>& ARows)
{
    QList<qsizetype> widths;
    for (const QString& title : AHeading)
        widths << title.size();
    for (const QStringList& row : ARows)
        for (qsizetype c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    const auto line = [&](const QStringList& ACells) {
        QString text;
        for (qsizetype c = 0; c < widths.size(); ++c) {
            const QString cell = ACells.value(c);
            text += c + 1 < widths.size() ? cell.leftJustified(widths[c] + 2) : cell;
        }
        AOut << "  " << text << '\n';
    };
    line(AHeading);
    QStringList rules;
    for (const qsizetype width : widths)
        rules << QString(width, u'-');
    line(rules);
    for (const QStringList& row : ARows)
        line(row);
}

// An empty list prints "Title: none" on one line. Otherwise the title stands alone, followed by a
// table of name, type name, length and scale, one row for each definition.
void PrintDefinitions(QTextStream& AOut, const char* ATitle, const TNServerFieldDefs& ADefs)
{
    AOut << ATitle << ':';
    if (ADefs.isEmpty()) {
        AOut << " none\n";
        return;
    }
    AOut << '\n';
    QList<QStringList> rows;
    for (const TNServerFieldDef& def : ADefs)
        rows << QStringList{EscapeControlCharacters(def.Name), DataTypeName(def.DataType),
                            QString::number(def.Length), QString::number(def.Scale)};
    PrintTable(AOut, {"Name", "Type", "Length", "Scale"}, rows);
}

QString CellText(const QVariant& AValue)
{
    // The server's text reaches a terminal: its control characters are shown escaped.
    return AValue.isValid() ? EscapeControlCharacters(AValue.toString())
                            : QStringLiteral("<unassigned>");
}

// The page's rows: the fetched array is [column][row].
QList<QStringList> PageRows(const QVariant& APage)
{
    const QVariantList columns = APage.toList();
    QList<QStringList> rows;
    const qsizetype count = columns.isEmpty() ? 0 : columns[0].toList().size();
    for (qsizetype r = 0; r < count; ++r) {
        QStringList cells;
        for (const QVariant& column : columns)
            cells << CellText(column.toList().value(r));
        rows << cells;
    }
    return rows;
}

// Prints the deleted values. A value that is not a list, or an empty list, prints as "none".
QString JoinCells(const QVariant& AArray)
{
    QStringList texts;
    for (const QVariant& value : AArray.toList())
        texts << CellText(value);
    return texts.isEmpty() ? QStringLiteral("none") : texts.join(QStringLiteral(", "));
}

// The steps run in this order: settings check, password, Open, metadata, an optional early Close,
// the page loop, Close. Any exception leaves Run at once and reaches main.
void Run(const TOptions& AOptions, QTextStream& AOut)
{
    // The settings file is the program's own: the session reads it as the client programs do.
    IniFileName = QFileInfo(AOptions.Ini).absoluteFilePath();
    if (!QFileInfo(IniFileName).isFile())
        throw Exception(QStringLiteral("No connection settings file %1").arg(IniFileName));
    QString password;
    // Only the first line of standard input is read. Without the option, the password is the empty
    // string.
    if (AOptions.PasswordFromStdin) {
        QTextStream in(stdin);
        password = in.readLine();
    }

    TNServer session;
    // Passes the whole-number part of Now().
    session.Open(AOptions.User, password, AOptions.Budget, std::floor(Now()));
    AOut << "Connected (" << session.ConnectionMode() << ") as "
         << EscapeControlCharacters(session.UserName()) << ", session " << session.SessionID()
         << "\n\n";

    TNServerMetadata metadata;
    session.GetMetadata(AOptions.Provider, metadata);
    AOut << "Metadata of " << AOptions.Provider << '\n';
    PrintDefinitions(AOut, "Fields", metadata.Fields);
    PrintDefinitions(AOut, "Header", metadata.Header);
    PrintDefinitions(AOut, "Params", metadata.Params);
    if (AOptions.MetadataOnly) {
        session.Close(true);
        return;
    }

    // The heading shows the requested fields as typed, or, when none were given, every metadata
    // field name with control characters escaped. AOptions.Fields goes to Fetch unchanged, so an
    // empty list is sent as empty.
    QStringList heading = AOptions.Fields;
    if (heading.isEmpty())
        for (const TNServerFieldDef& def : metadata.Fields)
            heading << EscapeControlCharacters(def.Name);
    // If the metadata has no fields and --fields is absent, the heading is empty and value(0) is
    // the empty name. indexOf then finds nothing, and the exception below is thrown.
    const QString indexField =
        AOptions.IndexField.isEmpty() ? heading.value(0) : AOptions.IndexField;
    const qsizetype indexColumn = heading.indexOf(indexField);
    if (indexColumn < 0)
        throw Exception(
            QStringLiteral("The index field %1 is not among the fields fetched").arg(indexField));
    // headFields keeps the raw names sent to Fetch. headNames holds the same names in the same
    // order, escaped for printing, so header value i is labelled with headNames[i].
    QStringList headFields;
    for (const TNServerFieldDef& def : metadata.Header)
        headFields << def.Name;
    QStringList headNames;
    for (const QString& name : std::as_const(headFields))
        headNames << EscapeControlCharacters(name);

    // The same variable goes to every Fetch call and is printed after each one, so whatever Fetch
    // leaves in it is what the next page asks with.
    TCurrency version = AOptions.DataVersion;
    // This is invalid for the first page, so no index field list is sent. After each page it holds
    // the last row's text in the index column.
    QVariant indexValues;
    // Pages 0 never ends the loop through this condition; only the break below ends it.
    for (int page = 1; AOptions.Pages == 0 || page <= AOptions.Pages; ++page) {
        QVariant header;
        QVariant deleted;
        bool finished = false;
        int recordCount = 0;
        // header, finished, recordCount and deleted are fresh for each page, so nothing from the
        // previous page leaks into this one.
        const QVariant rows = session.Fetch(
            AOptions.Provider, AOptions.ParamNames, AOptions.ParamValues, AOptions.Fields,
            indexValues.isValid() ? QVariant(QStringList{indexField}) : QVariant(), indexValues,
            AOptions.MaxRows, headFields, header, finished, version, recordCount, deleted);
        const QList<QStringList> table = PageRows(rows);
        AOut << "\nPage " << page << ": " << table.size() << " of " << recordCount
             << " records, data version " << CurrencyToText(version)
             << (finished ? ", last page" : "") << '\n';
        QStringList headerCells;
        const QVariantList headerValues = header.toList();
        // Header values beyond the known header names get an empty label, because value(i) returns
        // an empty string.
        for (qsizetype i = 0; i < headerValues.size(); ++i)
            headerCells << headNames.value(i) + u'=' + CellText(headerValues[i]);
        AOut << "Header: "
             << (headerCells.isEmpty() ? QStringLiteral("none") : headerCells.join(u", ")) << '\n';
        AOut << "Deleted: " << JoinCells(deleted) << '\n';
        PrintTable(AOut, heading, table);
        // The empty check also keeps table.last() from running on an empty list.
        if (finished || table.isEmpty())
            break;
        // The next page starts from the printed text of that cell, escaped or "<unassigned>". For
        // example, a last row whose index cell is "105" makes the next Fetch send the index field
        // list {indexField} with values {"105"}.
        indexValues = QStringList{table.last().value(indexColumn)};
    }
    session.Close(true);
}

} // namespace

int main(int argc, char* argv[])
{
    // The session's questions need widgets; without a display they are reported and answered
    // with their default.
    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // A platform the user chose in QT_QPA_PLATFORM is left alone. Offscreen lets QApplication
    // start without a display.
    if (noDisplay && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The run also counts as headless when the platform is offscreen by the user's own choice,
    // even with a display present.
    SetHeadlessRun(noDisplay || QApplication::platformName() == u"offscreen");
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = QApplication::arguments();
    // Any argument equal to "--help" wins before parsing, even after a wrong option or as another
    // option's value, as in "--user --help".
    if (arguments.contains(QStringLiteral("--help"))) {
        out << Usage << Help;
        return 0;
    }
    TOptions options;
    try {
        options = ParseOptions(arguments);
    } catch (const EUsage& E) {
        err << "serverdata: " << EscapeControlCharacters(E.Message()) << '\n' << Usage;
        return 2;
    }
    // Both calls are made before Run, so the session already has its questions and handlers when
    // it opens.
    SetUserInteraction(std::make_shared<TDialogUserInteraction>());
    RegisterStandardHandlers();
    try {
        Run(options, out);
    } catch (const EAbort&) {
        // Each handler flushes standard output first, so the pages already printed appear before
        // the message on standard error.
        out.flush();
        err << "serverdata: cancelled\n";
        return 1;
    } catch (const ENError& E) {
        out.flush();
        // ENError's Msg is preferred when it is not empty; otherwise Message is used. Line breaks
        // are kept, so a message of several lines stays readable.
        err << "serverdata: "
            << EscapeControlCharacters(E.Msg().isEmpty() ? E.Message() : E.Msg(),
                                       TControlEscape::KeepLineBreaks)
            << '\n';
        return 1;
    } catch (const std::exception& E) {
        out.flush();
        err << "serverdata: "
            << EscapeControlCharacters(ExceptionMessage(E), TControlEscape::KeepLineBreaks) << '\n';
        return 1;
    }
    return 0;
}
