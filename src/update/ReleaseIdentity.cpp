/*
 * Derives a release's identity. A signed release is named by its channel and sequence. An unsigned
 * plan is named by a SHA-256 over one line per item, taken in case-folded name order.
 */
#include "update/ReleaseIdentity.h"

#include "common/Sha256.h"

#include <QList>
#include <algorithm>
#include <cstring>

QString ReleaseIdentityOf(const TUpdatePlan& APlan, const std::optional<TSignedRelease>& ARelease)
{
    if (APlan.isEmpty())
        return QString();
    if (ARelease)
        return QStringLiteral("signed %1 %2")
            .arg(ARelease->Info.Channel)
            .arg(ARelease->Info.Sequence);
    // The order of the plan is the engine's; the identity must not depend on it.
    QList<const TPlanItem*> items;
    items.reserve(APlan.size());
    for (const TPlanItem& item : APlan)
        items.append(&item);
    std::sort(items.begin(), items.end(), [](const TPlanItem* ALeft, const TPlanItem* ARight) {
        return ALeft->Name.toCaseFolded() < ARight->Name.toCaseFolded();
    });
    TSha256 digest;
    for (const TPlanItem* item : std::as_const(items)) {
        QByteArray line = item->Name.toCaseFolded().toUtf8();
        // Names are case-folded and sorted, so plans that differ only in item order or letter case
        // give the same digest.
        line += '\0' + QByteArray::number(int(item->Action));
        // What a deletion removes is the program folder's, not the release's.
        if (item->Action != TPlanAction::Delete) {
            qint64 time = 0;
            static_assert(sizeof(time) == sizeof(item->SourceTime));
            // The time's bytes are copied into a 64-bit integer, whose size the static_assert
            // checks, so that they can be printed as a number.
            std::memcpy(&time, &item->SourceTime, sizeof(time));
            line += ' ' + QByteArray::number(item->Size) + ' ' + QByteArray::number(item->CRC) +
                    ' ' + item->Sha256.toHex() + ' ' + QByteArray::number(time);
        }
        digest.Add(line + '\n');
    }
    return QStringLiteral("unsigned ") + QString::fromLatin1(digest.Final().toHex());
}
