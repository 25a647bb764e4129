// "get_resource_description": the resource description and the update settings the server hands
// out to the updater at every start.

#include "RefServerTaskTable.h"

#include "common/XmlHelpers.h"

namespace {

// The description travels in an attribute, where an XML parser would fold real line breaks into
// blanks; the client turns the escaped form "&#10;" back into line breaks after parsing.
QString EscapeLineBreaks(QString AText)
{
    AText.remove(u'\r');
    return AText.replace(u'\n', QStringLiteral("&#10;"));
}

TXMLNode GetResourceDescription(TRefTaskContext& AContext)
{
    const TRefServerConfig& config = AContext.Config;
    const TXMLNode answer = NewAnswer(AContext.Task);
    const auto setIfAny = [&answer](const char* AName, const QString& AValue) {
        if (!AValue.isEmpty())
            answer.SetAttribute(QString::fromLatin1(AName), AValue);
    };
    setIfAny("client_resource_description", EscapeLineBreaks(config.ResourceDescription));
    setIfAny("client_update_type_default", config.UpdateType);
    setIfAny("client_share_folder", config.ShareFolder);
    setIfAny("client_pathes_list", config.PathesList);
    if (!config.UpdateServerIni.isEmpty()) {
        // The update server's settings go in the element, not in the attribute
        // "update_server_ini": an attribute would lose the line breaks of the ini text, and
        // the client reads that attribute without undoing any escape.
        const TXMLNode params = NewXMLNode(QStringLiteral("client_updater_params"));
        params.AddChild(QStringLiteral("ini")).AddText(config.UpdateServerIni);
        SetChildCData(answer, QStringLiteral("client_updater_params"), params.XML());
    }
    return answer;
}

} // namespace

void RegisterResourceTasks(TRefTaskTable& ATable)
{
    ATable.Register(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"),
                    TRefTaskTable::TAccess::Session, GetResourceDescription);
}
