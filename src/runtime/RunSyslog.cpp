/*
 * Turns the run's TRunReport into the single syslog line that ends a run and sends it.
 * RunSyslogText formats the key=value text, with Quoted escaping each text value; PriorityOf maps
 * the outcome, through its exit code, to a syslog level. WriteRunSyslogLine opens the log, sends
 * that text at that level and closes it again.
 */
#include "runtime/RunSyslog.h"

#include <syslog.h>

const char RunSyslogIdent[] = "updater.exe";
const QString RunSyslogMessageId = QStringLiteral("CLIENTUPDATER_RUN_END");

namespace {

QString Quoted(const QString& AText)
{
    QString text;
    text.reserve(AText.size() + 2);
    text += u'"';
    for (const QChar c : AText) {
        // For example, a source `a"b` is written as `"a\"b"`.
        if (c == u'"' || c == u'\\')
            text += u'\\';
        // Tabs and line breaks become blanks, so a multi-line error still yields one log line.
        text += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    }
    return text + u'"';
}

int PriorityOf(TRunOutcome AOutcome)
{
    // A record still Running means the run was killed, so it is logged as an error without asking
    // for an exit code.
    if (AOutcome == TRunOutcome::Running)
        return LOG_ERR;
    switch (RunOutcomeExitCode(AOutcome)) {
    case 0:
        return LOG_INFO;
    case 3:
    case 4:
        return LOG_WARNING;
    default:
        return LOG_ERR;
    }
}

} // namespace

QString RunSyslogText(const TRunReport& AReport)
{
    const bool running = AReport.Outcome == TRunOutcome::Running;
    return RunSyslogMessageId +
           QStringLiteral(" outcome=%1 exit_code=%2 update_kind=%3 source=%4 transport=%5 "
                          "copied=%6 deleted=%7 program_folder=%8 error=%9")
               .arg(RunOutcomeName(AReport.Outcome),
                    running ? QStringLiteral("null")
                            : QString::number(RunOutcomeExitCode(AReport.Outcome)),
                    AReport.UpdateKind < 0 ? QStringLiteral("null")
                                           : QString::number(AReport.UpdateKind),
                    Quoted(AReport.Source), Quoted(AReport.Transport),
                    QString::number(AReport.Copied), QString::number(AReport.Deleted),
                    Quoted(AReport.ProgramFolder), Quoted(AReport.Error));
}

void WriteRunSyslogLine(const TRunReport& AReport) noexcept
{
    // Building the UTF-8 text can throw; since the function is noexcept, the line is lost instead
    // of ending the process.
    try {
        const QByteArray text = RunSyslogText(AReport).toUtf8();
        openlog(RunSyslogIdent, LOG_PID | LOG_NDELAY, LOG_USER);
        // Passing the text through "%s" keeps any '%' in paths or errors from being read as a
        // format conversion.
        syslog(PriorityOf(AReport.Outcome), "%s", text.constData());
        closelog();
    } catch (...) {
    }
}
