/*
 * Gives the words a listing of the plan uses for each action and each reason of a plan item.
 */
#include "update/UpdatePlan.h"

QString PlanActionText(TPlanAction AAction)
{
    switch (AAction) {
    case TPlanAction::Add:
        return QStringLiteral("add");
    case TPlanAction::Replace:
        return QStringLiteral("replace");
    case TPlanAction::Delete:
        return QStringLiteral("delete");
    }
    // Reached only for a value that names no enumerator, such as a cast number; the listing then
    // shows an empty word.
    return QString();
}

QString PlanReasonText(TPlanReason AReason)
{
    switch (AReason) {
    case TPlanReason::NotPresent:
        return QStringLiteral("not present");
    case TPlanReason::Newer:
        return QStringLiteral("newer");
    case TPlanReason::DifferentSize:
        return QStringLiteral("different size");
    case TPlanReason::DifferentCRC:
        return QStringLiteral("different CRC");
    case TPlanReason::NotInSource:
        return QStringLiteral("not in the source");
    case TPlanReason::DifferentSHA256:
        return QStringLiteral("different SHA-256");
    }
    // As above: an out-of-range reason yields an empty text rather than raising.
    return QString();
}
