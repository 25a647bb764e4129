/*
 * Drives xdotool as a child process against one X display. Every query and key press goes through
 * Run, which starts xdotool with DISPLAY set to the display given at construction and waits at
 * most E2e::StepWait. Run reports success only on a normal exit with status 0. Find escapes the
 * title into an anchored regular expression so that xdotool matches the whole title. PressKey
 * chains two xdotool calls and stops at the first one that fails.
 */
#include "XWindows.h"

#include "Polling.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// ATitle as a POSIX extended regular expression matching exactly that title.
QString ExactTitlePattern(const QString& ATitle)
{
    // Every character that has a meaning in a POSIX extended expression, the backslash included,
    // gets a backslash in front; the title a.b (1) becomes ^a\.b \(1\)$ and matches only that
    // literal text.
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    // The ^ and $ anchors make a longer title that merely contains ATitle fail to match.
    QString pattern = QStringLiteral("^");
    for (const QChar ch : ATitle) {
        if (special.contains(ch))
            pattern += QLatin1Char('\\');
        pattern += ch;
    }
    return pattern + QLatin1Char('$');
}

} // namespace

bool TXWindows::IsAvailable(QString& AError)
{
    if (!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return true;
    AError = QStringLiteral("xdotool is not installed (scripts/install-deps.sh installs it)");
    return false;
}

QStringList TXWindows::Find(const QString& ATitle) const
{
    QString output;
    // xdotool search ends with status 1 when it finds nothing: an empty list.
    Run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         ExactTitlePattern(ATitle)},
        &output);
    // xdotool prints one decimal id per line, and SkipEmptyParts drops the empty piece after the
    // last newline. A failed or timed-out search leaves output empty, which gives an empty list.
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool TXWindows::PressKey(const QString& AWindow, const QString& AKey) const
{
    // The && means the key is not sent when focusing the window failed.
    return Run({QStringLiteral("windowfocus"), AWindow}) && Run({QStringLiteral("key"), AKey});
}

bool TXWindows::Run(const QStringList& AArguments, QString* AOutput) const
{
    QProcess process;
    // The rest of the system environment is kept and only DISPLAY is replaced, so xdotool talks to
    // this object's display rather than the runner's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), FDisplay);
    process.setProcessEnvironment(environment);
    // Error messages such as those of a search with no match are discarded; only the exit status
    // counts.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("xdotool"), AArguments);
    // A hung xdotool is killed and then waited for without limit before false is returned, so no
    // process is left running when the QProcess goes out of scope.
    if (!process.waitForFinished(static_cast<int>(E2e::StepWait.count()))) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    // Output is read only after a finish within the time limit; on a time-out AOutput is left as
    // it was.
    if (AOutput)
        *AOutput = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
