// The update journal's decoder over any text, as a journal left in the program folder comes:
// whatever it accepts names only paths inside the folder, and survives its own text unchanged.

#include "update/FileOperations.h"
#include "update/UpdateJournal.h"
#include "update/UpdaterTransaction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void RequireInside(const QString& APath)
{
    if (!IsKeyInsideFolder(APath) || APath.contains(QLatin1Char('\\')))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray text(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    TJournalRecord record;
    try {
        record = TUpdateJournal::Parse(text);
    } catch (const EJournalRefused&) {
        return 0;
    }
    for (const QString& staged : record.StagedFiles) {
        RequireInside(staged);
        if (!staged.endsWith(StagedNewSuffix) &&
            !staged.contains(StagedNewSuffix + QLatin1Char('/')))
            std::abort();
    }
    for (const QString& folder : record.CreatedFolders)
        RequireInside(folder);
    for (const TJournalChange& change : record.Changes) {
        RequireInside(change.Target);
        if (change.Target.endsWith(StagedNewSuffix) || change.Target.endsWith(StagedDelSuffix))
            std::abort();
    }
    if (!(TUpdateJournal::Parse(TUpdateJournal::Format(record)) == record))
        std::abort();
    return 0;
}
