#include "app/LibraryRegistration.h"

#include "common/DelimitedText.h"
#include "common/KsComObj.h"
#include "runtime/AppGlobals.h"
#include "server/ConnectionSettings.h"

#include <QFileInfo>

namespace {

bool IsAbsoluteItem(const QString& AItem)
{
    return AItem.startsWith(QLatin1Char('/')) || AItem.startsWith(QLatin1Char('\\'));
}

} // namespace

QStringList LibPathItems(const QString& ALibPath)
{
    QStringList items = SplitDelimitedText(ALibPath.trimmed());
    items.removeAll(QString());
    return items;
}

void RegisterLibraries(const QString& AProgramFolder)
{
    QStringList items;
    if (QFileInfo::exists(IniFileName))
        items = LibPathItems(ConnectionParam(QStringLiteral("LibPath")));
    if (items.isEmpty()) {
        RegisterLibraryFiles(AProgramFolder, QStringLiteral("*.ocx"));
        return;
    }
    // Relative items are resolved against the program folder by naming it, not by making it the
    // current directory: the registry keeps absolute paths either way, and the process's current
    // directory stays what the caller gave us.
    for (const QString& item : items)
        RegisterLibraryFiles(IsAbsoluteItem(item) ? QString() : AProgramFolder, item);
}
