/*
 * Holds the updater's settings for one run. The update kind, the server's update kind, the check
 * flag, the path and the extra paths go through TParams values in the "Updater" section. The
 * resource description, the server's connection INI text and the taken-server flag are plain
 * fields. Init loads a fresh instance before publishing it to the global, which
 * LoadedUpdaterParams guards. CreateConnectionIniFile lays the server's INI text over the local
 * file in memory, and UpdateKind resolves AsServerSays through the server's kind.
 */
#include "update/UpdaterParams.h"

#include "common/Exceptions.h"
#include "common/XmlHelpers.h"
#include "runtime/AppGlobals.h"

// Stays null until Init's Load has succeeded; code that needs the settings reaches it through
// LoadedUpdaterParams.
std::unique_ptr<TUpdaterParams> UpdaterParams;

TUpdaterParams& LoadedUpdaterParams()
{
    // A null global means Init never ran or its Load raised.
    if (!UpdaterParams)
        throw Exception(QStringLiteral("The updater parameters are not loaded"));
    return *UpdaterParams;
}

namespace {

const QString UpdaterSection = QStringLiteral("Updater");
const QString UpdateKindName = QStringLiteral("UpdateKind");
const QString ServerUpdateKindName = QStringLiteral("ServerUpdateKind");
const QString CheckUpdateName = QStringLiteral("CheckUpdate");
const QString PathName = QStringLiteral("Path");
const QString ExPathesName = QStringLiteral("ExPathes");

} // namespace

// The section is set in the constructor so that Load and SetDefaults address "Updater" from the
// first call on.
TUpdaterParams::TUpdaterParams() : FResData(DefaultResData())
{
    SetCurrentSection(UpdaterSection);
}

void TUpdaterParams::Init()
{
    // Loading a local first means a Load that raises leaves the global as it was, unset on the
    // first call.
    auto params = std::make_unique<TUpdaterParams>();
    params->Load();
    UpdaterParams = std::move(params);
}

void TUpdaterParams::SetDefaults()
{
    // By default the server decides, and the server's own kind falls back to Share until it is
    // set.
    SetValue(UpdateKindName, UpdateKindNumber(TUpdateKind::AsServerSays));
    SetValue(ServerUpdateKindName, UpdateKindNumber(TUpdateKind::Share));
    SetValue(CheckUpdateName, 1);
    SetValue(PathName, QString());
    SetValue(ExPathesName, QString());
}

// Only the CLIENT resource varies: its first item is ClientExeName in upper case, spliced between
// the two fixed halves.
QString TUpdaterParams::DefaultResData()
{
    // One line, the indentation kept inside it, as the description has always been sent.
    return QString::fromUtf16(
               u"<RESOURCELIST CAPTION=\"Список ресурсов\">"
               u"  <RESOURCE>"
               u"    <RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
               u"      <ITEM>"
               u"        <ITEM PATH=\"*.INI\"/>"
               u"      </ITEM>"
               u"    </RESOURCE>"
               u"    <RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" "
               u"REQUIRED=\"1\">"
               u"      <ITEM>"
               u"        <ITEM PATH=\"UPDATER.EXE\"/>"
               u"      </ITEM>"
               u"    </RESOURCE>"
               u"    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
               u"      <ITEM>"
               u"        <ITEM PATH=\"") +
           ClientExeName.toUpper() +
           QString::fromUtf16(u"\"/>"
                              u"        <ITEM PATH=\"*.OCX\"/>"
                              u"        <ITEM PATH=\"KILLCACHE.BAT\"/>"
                              u"        <ITEM PATH=\"*.BPL\"/>"
                              u"      </ITEM>"
                              u"    </RESOURCE>"
                              u"  </RESOURCE> "
                              u"</RESOURCELIST>");
}

QStringList TUpdaterParams::GetResNames(const TXMLNode& AData, bool ARequiredOnly)
{
    QStringList names;
    TXMLNode resources;
    // A description without a "RESOURCE" child yields an empty list, not an error.
    if (!FindChildNode(AData, QStringLiteral("RESOURCE"), resources))
        return names;
    for (const TXMLNode& resource : ChildElements(resources)) {
        // A missing REQUIRED attribute reads as an empty string, so it counts as not required.
        // With the default description and ARequiredOnly, INI (REQUIRED "0") is skipped, leaving
        // UPDATER and CLIENT.
        if (ARequiredOnly &&
            GetAttrDef(resource, QStringLiteral("REQUIRED"), QVariant()).toString() !=
                QLatin1String("1"))
            continue;
        names.append(GetAttr(resource, QStringLiteral("NAME")).toString());
    }
    return names;
}

void TUpdaterParams::GetResData(TXMLNode& Data) const
{
    Data = LoadXMLNode(FResData);
}

std::unique_ptr<TMemIniFile> TUpdaterParams::CreateConnectionIniFile() const
{
    // The result starts from the local file's keys, so keys only the local file has survive the
    // merge below.
    auto result = std::make_unique<TMemIniFile>(IniFileName);
    TMemIniFile server;
    server.SetStrings(FConnectionIni);
    const QString http = QStringLiteral("HTTP");
    const auto proxyOf = [&http](const TMemIniFile& AIni) {
        QStringList proxy;
        for (const char* key : {"ProxyEnable", "ProxyServer", "ProxyPort"})
            proxy.append(AIni.ReadString(http, QString::fromLatin1(key), QString()).trimmed());
        return proxy;
    };
    // The local proxy triple is captured before the server's keys overwrite it, so the comparison
    // below can see whether the server changed it.
    const QStringList localProxy = proxyOf(*result);
    // Every server key is written over the local one, so the server wins wherever both define a
    // key.
    for (const QString& section : server.ReadSections()) {
        for (const QString& key : server.ReadSection(section))
            result->WriteString(section, key, server.ReadString(section, key, QString()));
    }
    // The local proxy credentials, the logged-on user's included, belong to the local proxy:
    // with a proxy the server names they are replaced by what the server gives, or nothing.
    if (proxyOf(*result) != localProxy) {
        // For example, local ProxyServer "a" and server "b" differ, so user and password take the
        // server's values or become empty, and authentication becomes "NONE".
        for (const char* key : {"ProxyUser", "ProxyPassword", "ProxyAuthentication"}) {
            const QString name = QString::fromLatin1(key);
            const QString fallback =
                name == QLatin1String("ProxyAuthentication") ? QStringLiteral("NONE") : QString();
            result->WriteString(http, name, server.ReadString(http, name, fallback));
        }
    }
    return result;
}

// The registry's number as it is: a number no kind has stays such a value, which checks no
// button in the settings window and takes the files from the application server.
TUpdateKind TUpdaterParams::Get_UpdateKind() const
{
    return static_cast<TUpdateKind>(GetValue(UpdateKindName).toInt());
}

void TUpdaterParams::Set_UpdateKind(TUpdateKind AValue)
{
    SetValue(UpdateKindName, UpdateKindNumber(AValue));
}

TUpdateKind TUpdaterParams::ServerUpdateKind() const
{
    return static_cast<TUpdateKind>(GetValue(ServerUpdateKindName).toInt());
}

void TUpdaterParams::SetServerUpdateKind(TUpdateKind AValue)
{
    SetValue(ServerUpdateKindName, UpdateKindNumber(AValue));
}

int TUpdaterParams::CheckUpdate() const
{
    return GetValue(CheckUpdateName).toInt();
}

void TUpdaterParams::SetCheckUpdate(int AValue)
{
    SetValue(CheckUpdateName, AValue);
}

QString TUpdaterParams::Path() const
{
    return GetValue(PathName).toString();
}

void TUpdaterParams::SetPath(const QString& AValue)
{
    SetValue(PathName, AValue);
}

QString TUpdaterParams::ExPathes() const
{
    return GetValue(ExPathesName).toString();
}

void TUpdaterParams::SetExPathes(const QString& AValue)
{
    SetValue(ExPathesName, AValue);
}

TUpdateKind TUpdaterParams::UpdateKind() const
{
    const TUpdateKind chosen = Get_UpdateKind();
    // With the server taken and AsServerSays chosen, the result is ServerUpdateKind (Share by
    // default); any other combination returns the stored choice unchanged.
    return FTakedServer && chosen == TUpdateKind::AsServerSays ? ServerUpdateKind() : chosen;
}
