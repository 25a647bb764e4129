/*
 * Picks the engine by source: an empty path means the application server, any other a shared
 * folder.
 */
#include "update/UpdateEngineFactory.h"

#include "update/UpdateFromServer.h"
#include "update/UpdateFromShare.h"

std::shared_ptr<TUpdateEngine> CreateUpdateEngine(TUpdateKind AUpdateKind, const QString& APath)
{
    if (APath.isEmpty())
        return std::make_shared<TUpdateFromServer>();
    return std::make_shared<TUpdateFromShare>(APath, AUpdateKind == TUpdateKind::ExPathes);
}
