#pragma once

// One loop over the changes of a commit run on two threads, the calling one and one of its own:
// the lookups, renames and removals of many small files are kernel work, and different folders
// take it on different cores.

#include <QtGlobal>

#include <atomic>
#include <functional>

// Set once the other part has failed: a part stops at its next item.
using TStopFlag = std::atomic<bool>;
// One part's work: the items [ABegin, AEnd), checking AStop between them.
using TPartWork = std::function<void(qsizetype ABegin, qsizetype AEnd, const TStopFlag& AStop)>;

// Runs AWork over [0, ASplit) on the calling thread and over [ASplit, ACount) on a second thread,
// and returns when both parts are done. A part that raises sets the flag of the other; the
// failure is raised here once both ended (the calling thread's first when both failed). With
// ASplit at 0 or ACount, or when no thread can be started, everything runs on the calling thread.
void RunInTwoParts(qsizetype ASplit, qsizetype ACount, const TPartWork& AWork);
