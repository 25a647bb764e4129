/*
 * Builds the dispatch table by calling each Register... group once in a fixed order. It looks
 * handlers up by the key TRefServerConfig::TaskKey makes from provider and action.
 */
#include "RefServerTaskTable.h"

#include "common/Exceptions.h"
#include "common/XmlHelpers.h"

void TRefTaskTable::Register(const QString& AProvider, const QString& AAction, TAccess AAccess,
                             TRefTaskHandler AHandler)
{
    const QString key = TRefServerConfig::TaskKey(AProvider, AAction);
    // Two groups claiming the same pair is a startup error, since the map could keep only one
    // handler.
    if (FEntries.contains(key))
        throw Exception(QStringLiteral("Task handler registered twice: %1").arg(key));
    FEntries.insert(key, TEntry{AAccess, std::move(AHandler)});
}

const TRefTaskTable::TEntry* TRefTaskTable::Find(const QString& AProvider,
                                                 const QString& AAction) const
{
    const auto it = FEntries.constFind(TRefServerConfig::TaskKey(AProvider, AAction));
    return it == FEntries.constEnd() ? nullptr : &it.value();
}

TRefTaskTable StandardTaskTable()
{
    TRefTaskTable table;
    RegisterSessionTasks(table);
    RegisterResourceTasks(table);
    RegisterFileTasks(table);
    RegisterDataSetTasks(table);
    return table;
}

TXMLNode NewAnswer(const TXMLNode& ATask)
{
    return NewXMLNode(ATask.NodeName());
}
