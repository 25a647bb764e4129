#pragma once

// Putting back the previous release kept in the program folder (KeptRelease.h), as an update run
// of its own: the kept files are linked under their staged names (never copied), the files the
// release added are moved aside, and the whole set is journaled and committed as any update, so
// that a kill at any moment leaves the folder whole old or whole new and the next start
// (SettleKeptRelease) finishes the job. The list then says the release was put back, which keeps
// it from being installed there again (TUpdateEngine::MakePlan). Main thread.

#include <QString>

// Marks the kept release of AFolder to be put back, with AReason, durably and under the folder's
// lock. AExpectedRelease, when not empty, must be the release the list describes (another update
// may have come meanwhile). False (logged) when there is nothing to put back: no list, or one
// whose release was put back already. Raises for a list that cannot be read or written, and what
// TFolderLock raises.
bool RequestRevert(const QString& AFolder, const QString& AReason,
                   const QString& AExpectedRelease = QString());

// Puts back the kept release whose list asks for it (RequestRevert, or a revert a kill cut
// short), marks it put back and removes the kept files. False when no revert is asked for.
// Raises the update's errors when the revert fails: it is rolled back, and the list still asks
// for it, so that a later start tries again.
bool CompletePendingRevert(const QString& AFolder);

// At start, before anything reads the program folder: finishes a revert that was asked for, and
// removes a kept folder that no list describes (left by a killed commit). Never raises (logged).
void SettleKeptRelease(const QString& AFolder) noexcept;
