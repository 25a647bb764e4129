#include "server/ConnectionSettings.h"

#include "common/Exceptions.h"
#include "common/InputLimits.h"
#include "platform/MemIniFile.h"
#include "runtime/AppGlobals.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <mutex>

namespace {

const QString ServerModeKey = QStringLiteral("ServerMode");
const QString CorbaSection = QStringLiteral("CORBA");

bool SortsBefore(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) < 0;
}

// An entry's name: the text before its first "="; an entry without one has no name and is never
// found by a lookup.
bool NameMatches(const QString& AEntry, const QString& AName)
{
    const qsizetype equals = AEntry.indexOf(QLatin1Char('='));
    return equals >= 0 && QStringView(AEntry).left(equals).compare(AName, Qt::CaseInsensitive) == 0;
}

class TConnectionParamList
{
public:
    QString Value(const QString& AName)
    {
        const std::lock_guard<std::mutex> guard(FLock);
        BuildOnce();
        return ValueOf(AName);
    }

    QStringList Entries()
    {
        const std::lock_guard<std::mutex> guard(FLock);
        BuildOnce();
        return FEntries;
    }

    void Reset()
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FBuilt = false;
        FEntries.clear();
    }

private:
    void BuildOnce()
    {
        if (FBuilt)
            return;
        // Marked built first: a build that raises leaves an empty list behind, and the failure is
        // reported once, not on every lookup.
        FBuilt = true;
        FEntries.clear();
        if (IniFileName.isEmpty())
            return;
        const TMemIniFile ini(IniFileName);
        if (ini.ReadSections().isEmpty()) {
            AddFileLines(IniFileName);
            return;
        }
        AddAll(ini.ReadSectionValues(QStringLiteral("COMMON")));
        AddAll(ini.ReadSectionValues(QStringLiteral("SERVER")));
        QString mode = ValueOf(ServerModeKey).toUpper();
        if (mode.isEmpty() && ini.SectionExists(CorbaSection)) {
            mode = CorbaSection;
            // An entry with an empty value stands for the key: it gives way to the new one.
            const qsizetype index = IndexOfName(ServerModeKey);
            if (index >= 0)
                FEntries.removeAt(index);
            Add(ServerModeKey + QLatin1Char('=') + mode);
        }
        if (!mode.isEmpty())
            AddAll(ini.ReadSectionValues(mode));
    }

    void AddFileLines(const QString& AFileName)
    {
        QFile file(AFileName);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(QDir::toNativeSeparators(AFileName), file.errorString()));
        QString text = QString::fromUtf8(file.readAll());
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QStringList lines = text.split(QLatin1Char('\n'));
        // A final line break ends the last line; it does not start an empty one.
        if (!lines.isEmpty() && lines.constLast().isEmpty())
            lines.removeLast();
        AddAll(lines);
    }

    void AddAll(const QStringList& AEntries)
    {
        for (const QString& entry : AEntries)
            Add(entry);
    }

    // Inserted after the entries that sort equal to it, so that among those the first added
    // stays first. An entry equal letter for letter to one there is dropped. So when two merged
    // sections give one key different values, the entry whose whole text sorts first wins.
    void Add(const QString& AEntry)
    {
        const auto range = std::equal_range(FEntries.begin(), FEntries.end(), AEntry, SortsBefore);
        if (std::find(range.first, range.second, AEntry) != range.second)
            return;
        FEntries.insert(range.second - FEntries.begin(), AEntry);
    }

    qsizetype IndexOfName(const QString& AName) const
    {
        for (qsizetype i = 0; i < FEntries.size(); ++i)
            if (NameMatches(FEntries.at(i), AName))
                return i;
        return -1;
    }

    QString ValueOf(const QString& AName) const
    {
        const qsizetype index = IndexOfName(AName);
        return index < 0 ? QString() : FEntries.at(index).mid(FEntries.at(index).indexOf('=') + 1);
    }

    std::mutex FLock;
    bool FBuilt = false;
    QStringList FEntries;
};

TConnectionParamList& ParamList()
{
    static TConnectionParamList list;
    return list;
}

} // namespace

QString ConnectionParam(const QString& AName)
{
    return ParamList().Value(AName);
}

std::optional<qint64> ConnectionParamNumber(const QString& AName)
{
    QString text;
    try {
        text = ConnectionParam(AName);
    } catch (const Exception&) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QStringList ConnectionParams()
{
    return ParamList().Entries();
}

void ResetConnectionParams()
{
    ParamList().Reset();
}

QString ReadConnectionSetting(const TMemIniFile* AIniFile, const QString& ASection,
                              const QString& AName)
{
    if (AIniFile)
        return AIniFile->ReadString(ASection, AName, QString());
    return ConnectionParam(AName);
}

void LoadInputLimits()
{
    const TInputLimits defaults;
    TInputLimits limits;
    const auto read = [](const char* AName, qint64 ADefault) {
        bool ok = false;
        const qint64 value = ConnectionParam(QString::fromLatin1(AName)).trimmed().toLongLong(&ok);
        return ok && value > 0 ? value : ADefault;
    };
    const auto seconds = [&read](const char* AName, int ADefault) {
        return int(qMin<qint64>(read(AName, ADefault), 1000000));
    };
    limits.MaxAnswerSize = read("MaxAnswerSize", defaults.MaxAnswerSize);
    limits.MaxInflatedSize = limits.MaxAnswerSize;
    limits.MaxFileSize = read("MaxFileSize", defaults.MaxFileSize);
    limits.JobWaitSeconds = seconds("JobWaitTime", defaults.JobWaitSeconds);
    limits.ConnectTimeoutSeconds = seconds("ConnectTimeout", defaults.ConnectTimeoutSeconds);
    limits.StallTimeoutSeconds = seconds("StallTimeout", defaults.StallTimeoutSeconds);
    SetInputLimits(limits);
}
