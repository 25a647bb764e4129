#pragma once

// What a dry run can tell before the run that an update of its plan would fail on: the free
// space for the staged copies, the folders the run writes to, the files it moves aside, the
// sources it copies from and the download folder. Everything is asked of the file system as it
// is now; nothing is changed. What only the run can meet (a file that another process changes,
// a read error in the middle of a file, a server that stops answering) stays unknown.

#include "update/UpdatePlan.h"

#include <QList>
#include <QString>
#include <QtGlobal>

class TUpdateEngine;

// A thing that would make the update fail: the file or folder, and why.
struct TDryRunProblem
{
    QString Path;
    QString Reason;

    bool operator==(const TDryRunProblem&) const = default;
};

// The space the staged copies take on one file system.
struct TDryRunSpace
{
    // The program folder when the copies go to its file system, else the first folder written
    // on the other one.
    QString Folder;
    // The bytes the check asks for (the copies, each rounded up to whole blocks, and
    // DryRunSpaceMargin); -1 when the source tells no sizes.
    qint64 Needed = -1;
    // What the file system has free for this user (statvfs: f_bavail * f_frsize).
    qint64 Free = 0;
};

struct TDryRunFindings
{
    QList<TDryRunProblem> Problems;
    QList<TDryRunSpace> Space;
};

// Asked for beyond the copies themselves on each file system they go to: the journal, the
// folders the update makes and the blocks of their listings.
constexpr qint64 DryRunSpaceMargin = qint64(1) << 20;

// The checks of APlan, which AEngine made (its program folder, its targets and sources):
//  - the free space of each file system the copies (add, replace) are staged on: the copies'
//    sizes rounded up to the file system's blocks plus DryRunSpaceMargin against f_bavail;
//    when the source tells no sizes only the free space is noted, and that is no problem;
//  - that the program folder (the journal) and every folder the plan writes in, or for a folder
//    the update would make its nearest existing one, can be written (write and search access,
//    as the process's effective user: a read-only mount or the immutable flag stops root too);
//    each folder once;
//  - that no file to replace or delete is immutable or append-only, which the run could not
//    move aside;
//  - that every source file opens for reading as the engine opens it (CheckPlanSource);
//  - that the engine's download folder (DownloadFolder) can be written or made.
// Nothing is checked for an empty plan: its run writes nothing.
TDryRunFindings CheckDryRunPlan(TUpdateEngine& AEngine, const TUpdatePlan& APlan);

// One line per file system whose need is unknown ("note  <folder>  ..."), then one line per
// problem ("problem  <path>  <reason>"); empty when there is neither.
QString FindingsText(const TDryRunFindings& AFindings);
