/*
 * Turns an INI configuration file into a TRefServerConfig. Load first removes trailing comments,
 * then reads the sections server, users, resources, distribution and metadata, and every "dataset
 * …" and "task PROVIDER.action" section. File names in the file are resolved against the folder
 * that holds the configuration file, and the text files they name are read in at load time. The
 * helpers return the caller's default for an absent or empty key. Any value they cannot accept
 * raises Exception naming the section and key. Tasks are stored under TaskKey, which FindTask uses
 * as well, so the provider's case never matters in a lookup.
 */
#include "RefServerConfig.h"

#include "common/Exceptions.h"
#include "platform/MemIniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Matched case-insensitively in Load, so "[Task ref.get]" counts too; the name after the prefix is
// trimmed.
const QString TaskSectionPrefix = QStringLiteral("task ");

// A relative AName is taken from AFolder, while an absolute one stays as given. The whole file is
// read as UTF-8, and AKey only names the setting in the error message.
QString ReadTextFile(const QDir& AFolder, const QString& AName, const QString& AKey)
{
    QFile file(AFolder.absoluteFilePath(AName));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the file \"%1\" named by %2: %3")
                            .arg(file.fileName(), AKey, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

// The text is trimmed and lower-cased before the comparison, so " Yes " gives true. An absent key
// and one written with nothing after "=" both give ADefault, and any other word raises.
bool ReadFlag(const TMemIniFile& AIni, const QString& ASection, const QString& AKey, bool ADefault)
{
    const QString text = AIni.ReadString(ASection, AKey, QString()).trimmed().toLower();
    if (text.isEmpty())
        return ADefault;
    if (text == u"true" || text == u"1" || text == u"yes")
        return true;
    if (text == u"false" || text == u"0" || text == u"no")
        return false;
    throw Exception(QStringLiteral("[%1] %2: not a Boolean value: %3").arg(ASection, AKey, text));
}

// Decimal only, after trimming: "12a" or "0x10" raises. An empty value gives ADefault, so "port ="
// behaves exactly like a missing port.
int ReadNumber(const TMemIniFile& AIni, const QString& ASection, const QString& AKey, int ADefault)
{
    const QString text = AIni.ReadString(ASection, AKey, QString()).trimmed();
    if (text.isEmpty())
        return ADefault;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("[%1] %2: not a number: %3").arg(ASection, AKey, text));
    return value;
}

// "a | | b" splits into "a ", " " and " b", which trim to "a", "" and "b". SkipEmptyParts keeps
// the all-blank item, which is why removeAll is needed to leave ["a", "b"].
QStringList ReadMessages(const TMemIniFile& AIni, const QString& ASection, const QString& AKey)
{
    QStringList list = AIni.ReadString(ASection, AKey, QString()).split(u'|', Qt::SkipEmptyParts);
    for (QString& item : list)
        item = item.trimmed();
    list.removeAll(QString());
    return list;
}

// background_polls defaults to -1 and status_fault to 0, where 0 means no forced status.
TRefTaskConfig ReadTask(const TMemIniFile& AIni, const QString& ASection)
{
    TRefTaskConfig task;
    task.BackgroundPolls = ReadNumber(AIni, ASection, QStringLiteral("background_polls"), -1);
    task.StatusFault = ReadNumber(AIni, ASection, QStringLiteral("status_fault"), 0);
    if (task.StatusFault != 0 && (task.StatusFault < 400 || task.StatusFault > 599))
        throw Exception(QStringLiteral("[%1] status_fault: an HTTP error status from 400 to 599, "
                                       "not %2")
                            .arg(ASection)
                            .arg(task.StatusFault));
    task.Warnings = ReadMessages(AIni, ASection, QStringLiteral("warnings"));
    task.Hints = ReadMessages(AIni, ASection, QStringLiteral("hints"));
    const QString form = AIni.ReadString(ASection, QStringLiteral("fault"), QString()).trimmed();
    // Without a "fault" key the task carries no Fault, and its fault_* keys are never read.
    if (form.isEmpty())
        return task;
    TRefFault fault;
    fault.Form = form.toLower();
    if (fault.Form != u"error" && fault.Form != u"exception" && fault.Form != u"vyr")
        throw Exception(QStringLiteral("[%1] fault: must be error, exception or vyr, not %2")
                            .arg(ASection, form));
    // Unlike the other fault keys, fault_message, fault_altermsg and fault_params are stored
    // without trimming.
    fault.Code = ReadNumber(AIni, ASection, QStringLiteral("fault_code"), -1);
    fault.Message = AIni.ReadString(ASection, QStringLiteral("fault_message"), QString());
    fault.AlterMsg = AIni.ReadString(ASection, QStringLiteral("fault_altermsg"), QString());
    fault.Params = AIni.ReadString(ASection, QStringLiteral("fault_params"), QString());
    // "E12:name; E13" yields the cases (E12, name) and (E13, empty). Each code and parameter is
    // trimmed, and an entry without a colon has an empty parameter.
    const QString cases = AIni.ReadString(ASection, QStringLiteral("fault_ignore"), QString());
    for (const QString& item : cases.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = item.indexOf(u':');
        const QString code = (colon < 0 ? item : item.left(colon)).trimmed();
        const QString param = colon < 0 ? QString() : item.mid(colon + 1).trimmed();
        fault.IgnoreCases.append({code, param});
    }
    // Any ignore case makes the fault ignorable by default. Because only the error form may be
    // ignorable, an exception or vyr fault that lists fault_ignore must also say
    // fault_ignorable=false, or Load raises.
    fault.Ignorable =
        ReadFlag(AIni, ASection, QStringLiteral("fault_ignorable"), !fault.IgnoreCases.isEmpty());
    if (fault.Form != u"error" && fault.Ignorable)
        throw Exception(
            QStringLiteral("[%1] only a fault of the form error can be ignorable").arg(ASection));
    task.Fault = fault;
    return task;
}

TRefDistribution ReadDistribution(const TMemIniFile& AIni, const QDir& AFolder)
{
    const QString section = QStringLiteral("distribution");
    TRefDistribution distribution;
    const QString folder = AIni.ReadString(section, QStringLiteral("folder"), QString()).trimmed();
    if (!folder.isEmpty()) {
        // A relative folder is resolved against the configuration file's folder, and cleanPath
        // folds "." and "..". The result must be an existing directory.
        distribution.Folder = QDir::cleanPath(AFolder.absoluteFilePath(folder));
        if (!QFileInfo(distribution.Folder).isDir())
            throw Exception(
                QStringLiteral("[distribution] folder: not a folder: %1").arg(distribution.Folder));
    }
    distribution.SendCRC = ReadFlag(AIni, section, QStringLiteral("send_crc"), true);
    const QString inject = AIni.ReadString(section, QStringLiteral("inject"), QString());
    // Entries are separated by "|" and split at their first colon. A colon at position 0 or a
    // missing colon raises, so "get:A:B" gives the action "get" and the name "A:B".
    for (const QString& item : inject.split(u'|', Qt::SkipEmptyParts)) {
        const qsizetype colon = item.indexOf(u':');
        if (colon <= 0)
            throw Exception(
                QStringLiteral("[distribution] inject: an entry is action:NAME, not %1").arg(item));
        distribution.Inject.append({item.left(colon).trimmed(), item.mid(colon + 1).trimmed()});
    }
    const QString corrupt =
        AIni.ReadString(section, QStringLiteral("corrupt"), QString()).trimmed().toLower();
    // An empty value leaves Corrupt at its default; any other word outside these four raises.
    if (corrupt == u"part_size")
        distribution.Corrupt = TRefPartFault::PartSize;
    else if (corrupt == u"bytes")
        distribution.Corrupt = TRefPartFault::Bytes;
    else if (corrupt == u"no_file")
        distribution.Corrupt = TRefPartFault::NoFile;
    else if (corrupt == u"no_data")
        distribution.Corrupt = TRefPartFault::NoData;
    else if (!corrupt.isEmpty())
        throw Exception(QStringLiteral("[distribution] corrupt: must be part_size, bytes, "
                                       "no_file or no_data, not %1")
                            .arg(corrupt));
    distribution.CorruptFile =
        AIni.ReadString(section, QStringLiteral("corrupt_file"), QString()).trimmed();
    // -1 is the default when no corrupt_offset is given. part_delay_ms must be 0 or more, with 0
    // as the default.
    distribution.CorruptOffset = ReadNumber(AIni, section, QStringLiteral("corrupt_offset"), -1);
    distribution.PartDelayMs = ReadNumber(AIni, section, QStringLiteral("part_delay_ms"), 0);
    if (distribution.PartDelayMs < 0)
        throw Exception(QStringLiteral("[distribution] part_delay_ms: not below 0"));
    const QString hostile =
        AIni.ReadString(section, QStringLiteral("hostile"), QString()).trimmed().toLower();
    const QList<QPair<QString, TRefHostile>> hostileNames = {
        {QStringLiteral("deep_nesting"), TRefHostile::DeepNesting},
        {QStringLiteral("bomb"), TRefHostile::Bomb},
        {QStringLiteral("oversized_part"), TRefHostile::OversizedPart},
        {QStringLiteral("endless_file"), TRefHostile::EndlessFile},
        {QStringLiteral("silent"), TRefHostile::Silent},
        {QStringLiteral("tiny_parts"), TRefHostile::TinyParts},
        {QStringLiteral("many_files"), TRefHostile::ManyFiles},
    };
    // An unknown name leaves Hostile unchanged, and the check below raises when a non-empty name
    // left it at None.
    for (const auto& [name, value] : hostileNames)
        if (hostile == name)
            distribution.Hostile = value;
    if (!hostile.isEmpty() && distribution.Hostile == TRefHostile::None)
        throw Exception(QStringLiteral("[distribution] hostile: must be deep_nesting, bomb, "
                                       "oversized_part, endless_file, silent, tiny_parts or "
                                       "many_files, not %1")
                            .arg(hostile));
    // The struct's own HostileSize is the default, so an absent key keeps it.
    distribution.HostileSize =
        ReadNumber(AIni, section, QStringLiteral("hostile_size"), int(distribution.HostileSize));
    return distribution;
}

} // namespace

// A ";" begins a comment only after a space or tab. One at column 0 is left for the INI reader,
// and one with no blank before it stays in the value. "port = 8080 ; test\r" becomes "port =
// 8080\r", while "a;b" is kept whole. Take care with fault_ignore: "E1:x ;E2" loses ";E2".
QString StripTrailingComments(const QString& AText)
{
    QStringList lines = AText.split(u'\n');
    for (QString& line : lines) {
        for (qsizetype i = 1; i < line.size(); ++i) {
            if (line.at(i) != u';' || (line.at(i - 1) != u' ' && line.at(i - 1) != u'\t'))
                continue;
            // The blanks before the comment belong to no value; the CR of a CR LF line stays.
            const bool crlf = line.endsWith(u'\r');
            qsizetype end = i;
            // Walking back from the ";" removes every blank before it, so the kept value has no
            // trailing whitespace.
            while (end > 0 && (line.at(end - 1) == u' ' || line.at(end - 1) == u'\t'))
                --end;
            line.truncate(end);
            if (crlf)
                line.append(u'\r');
            break;
        }
    }
    return lines.join(u'\n');
}

// Only the provider is upper-cased, so "ref" with "Get" gives "REF.Get". Action names therefore
// stay case-sensitive in FindTask.
QString TRefServerConfig::TaskKey(const QString& AProvider, const QString& AAction)
{
    return AProvider.toUpper() + u'.' + AAction;
}

// The pointer refers into Tasks and stays valid only while this config's Tasks is not changed or
// destroyed.
const TRefTaskConfig* TRefServerConfig::FindTask(const QString& AProvider,
                                                 const QString& AAction) const
{
    const auto it = Tasks.constFind(TaskKey(AProvider, AAction));
    return it == Tasks.constEnd() ? nullptr : &it.value();
}

TRefServerConfig TRefServerConfig::Load(const QString& AFileName)
{
    // isFile is checked first, so a missing path or a directory gives "not found" before any
    // attempt to open it.
    const QFileInfo info(AFileName);
    if (!info.isFile())
        throw Exception(QStringLiteral("Config file not found: %1").arg(AFileName));
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the config file %1: %2")
                            .arg(AFileName, file.errorString()));
    TMemIniFile ini;
    // Comments are stripped from the whole text before the INI reader sees it, so no value read
    // below keeps a trailing "; note".
    ini.SetStrings(StripTrailingComments(QString::fromUtf8(file.readAll())));
    const QDir folder = info.absoluteDir();
    const QString server = QStringLiteral("server");
    const QString resources = QStringLiteral("resources");

    TRefServerConfig config;
    // Port 0 is the default and lets the server pick a free port. corba_port accepts -1, which is
    // also its default.
    config.Port = ReadNumber(ini, server, QStringLiteral("port"), 0);
    if (config.Port < 0 || config.Port > 65535)
        throw Exception(QStringLiteral("[server] port: out of range: %1").arg(config.Port));
    config.CorbaPort = ReadNumber(ini, server, QStringLiteral("corba_port"), -1);
    if (config.CorbaPort < -1 || config.CorbaPort > 65535)
        throw Exception(
            QStringLiteral("[server] corba_port: out of range: %1").arg(config.CorbaPort));
    const QString log = ini.ReadString(server, QStringLiteral("log"), QString()).trimmed();
    if (!log.isEmpty())
        config.LogFile = folder.absoluteFilePath(log);
    config.RequireTrustCode = ReadFlag(ini, server, QStringLiteral("require_trust_code"), true);
    config.CanOverwriteSession =
        ReadFlag(ini, server, QStringLiteral("can_overwrite_session"), true);
    const QString statusForm =
        ini.ReadString(server, QStringLiteral("status_form"), QStringLiteral("text")).toLower();
    if (statusForm != u"text" && statusForm != u"array")
        throw Exception(
            QStringLiteral("[server] status_form: must be text or array, not %1").arg(statusForm));
    config.StatusAsArray = statusForm == u"array";
    const QString codePage =
        ini.ReadString(server, QStringLiteral("password_code_page"), QString()).trimmed();
    if (!codePage.isEmpty())
        config.PasswordCodePage = codePage;
    const QString sessions =
        ini.ReadString(server, QStringLiteral("sessions_file"), QString()).trimmed();
    if (!sessions.isEmpty())
        config.SessionsFile = folder.absoluteFilePath(sessions);
    const QString certificate =
        ini.ReadString(server, QStringLiteral("certificate"), QString()).trimmed();
    const QString privateKey =
        ini.ReadString(server, QStringLiteral("private_key"), QString()).trimmed();
    // certificate and private_key must be given together. Each must exist relative to the
    // configuration folder, but the error shows the name as written.
    if (certificate.isEmpty() != privateKey.isEmpty())
        throw Exception(QStringLiteral("[server] certificate and private_key: both or neither"));
    for (const QString& pem : {certificate, privateKey})
        if (!pem.isEmpty() && !QFileInfo(folder.absoluteFilePath(pem)).isFile())
            throw Exception(QStringLiteral("[server] file not found: %1").arg(pem));
    if (!certificate.isEmpty()) {
        config.CertificateFile = folder.absoluteFilePath(certificate);
        config.PrivateKeyFile = folder.absoluteFilePath(privateKey);
    }
    // An empty redirect means none; any other text is kept after trimming.
    config.RedirectURL = ini.ReadString(server, QStringLiteral("redirect"), QString()).trimmed();

    // Each key in [users] is a user name, lower-cased before storing, and maps to its value
    // exactly as written.
    for (const QString& name : ini.ReadSection(QStringLiteral("users")))
        config.Users.insert(name.toLower(),
                            ini.ReadString(QStringLiteral("users"), name, QString()));

    const QString description =
        ini.ReadString(resources, QStringLiteral("description"), QString()).trimmed();
    if (!description.isEmpty())
        config.ResourceDescription =
            ReadTextFile(folder, description, QStringLiteral("[resources] description"));
    // These three resource values are stored as read, without trimming or path resolution.
    config.UpdateType = ini.ReadString(resources, QStringLiteral("update_type"), QString());
    config.ShareFolder = ini.ReadString(resources, QStringLiteral("share_folder"), QString());
    config.PathesList = ini.ReadString(resources, QStringLiteral("pathes_list"), QString());
    const QString updateIni =
        ini.ReadString(resources, QStringLiteral("update_server_ini"), QString()).trimmed();
    if (!updateIni.isEmpty())
        config.UpdateServerIni =
            ReadTextFile(folder, updateIni, QStringLiteral("[resources] update_server_ini"));

    config.Distribution = ReadDistribution(ini, folder);

    // Each key in [metadata] is a provider name whose value is a file name. The file's text, not
    // its name, is stored under the provider.
    for (const QString& provider : ini.ReadSection(QStringLiteral("metadata"))) {
        const QString file = ini.ReadString(QStringLiteral("metadata"), provider, QString());
        config.Metadata.insert(
            provider, ReadTextFile(folder, file, QStringLiteral("[metadata] ") + provider));
    }

    // Data set sections are tested first. Sections that start with neither prefix, such as server
    // or users, are passed over here.
    for (const QString& section : ini.ReadSections()) {
        if (section.startsWith(DataSetSectionPrefix, Qt::CaseInsensitive)) {
            const QString name = section.mid(DataSetSectionPrefix.size()).trimmed();
            if (name.isEmpty())
                throw Exception(QStringLiteral("[%1]: a data set section is named "
                                               "\"dataset PROVIDER\"")
                                    .arg(section));
            config.DataSets.insert(name, ReadDataSet(ini, section, folder));
            continue;
        }
        if (!section.startsWith(TaskSectionPrefix, Qt::CaseInsensitive))
            continue;
        const QString name = section.mid(TaskSectionPrefix.size()).trimmed();
        const qsizetype dot = name.indexOf(u'.');
        // "task .get" and "task ref." raise. The split is at the first dot, so "task ref.a.b"
        // gives the provider "ref" and the action "a.b".
        if (dot <= 0 || dot == name.size() - 1)
            throw Exception(QStringLiteral("[%1]: a task section is named \"task PROVIDER.action\"")
                                .arg(section));
        config.Tasks.insert(TaskKey(name.left(dot), name.mid(dot + 1)), ReadTask(ini, section));
    }
    return config;
}
