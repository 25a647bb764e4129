#pragma once

// The plan of one update: what each engine found to change, before anything is staged. A plain
// value: the engines make it, the update sequence (TUpdateEngine::Update) carries it out item by
// item, and a dry run can print it as it is.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

enum class TPlanAction {
    Add,     // a file the program folder does not have
    Replace, // a file whose content differs from the source's
    Delete   // a file the source no longer has
};

enum class TPlanReason {
    NotPresent,     // the program folder has no file of that name
    Newer,          // the source's file has another modification time (same size)
    DifferentSize,  // the sizes differ
    DifferentCRC,   // the contents differ by their CRC-32 (what the server compares)
    NotInSource,    // the source no longer has the file
    DifferentSHA256 // the contents differ from the signed release's SHA-256
};

struct TPlanItem
{
    // The name as the source gives it: an inventory key of the share, a server's NAME.
    QString Name;
    TPlanAction Action = TPlanAction::Add;
    // Bytes of the new content for Add and Replace, of the file to remove for Delete; -1 when
    // the source does not say (a server tells no sizes).
    qint64 Size = -1;
    TPlanReason Reason = TPlanReason::NotPresent;
    // The CRC-32 the source gives for the new content; 0 when it gives none.
    quint32 CRC = 0;
    // The new content's SHA-256 by the signed release (32 bytes); empty in an unsigned run.
    QByteArray Sha256{};
    // The source file's modification time where the source gives one (a share's file to copy,
    // as a TDateTime); 0 otherwise.
    double SourceTime = 0;

    bool operator==(const TPlanItem&) const = default;
};

// The items in the order they are staged: the engine's order.
using TUpdatePlan = QList<TPlanItem>;

// "add", "replace", "delete"; and "not present", "newer", "different size", "different CRC",
// "not in the source", "different SHA-256": the words a listing of the plan uses.
QString PlanActionText(TPlanAction AAction);
QString PlanReasonText(TPlanReason AReason);
