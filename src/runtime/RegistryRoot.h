#pragma once

// The registry root of this run: the current user's key that holds the updater's settings.

#include <QString>

// Sets Prefix and RegName from "/PREFIX" and "/REGNAME", LogSuffix := Prefix, and RegRoot to the
// settings key of AClientExePath's major.minor version (empty path: this program), e.g.
// "\Software\Dravik\ClientUpdater\5.12_A_B\", or an unversioned key without version
// information. A missing version key is first copied from one of the two previous minor
// versions; with AReadOnly nothing is copied and RegRoot names that older key instead.
// Once, at start-up, on the main thread (RegRoot is its own base). Raises ERegistryException
// when the copy fails.
void InitRegistryRoot(const QString& AClientExePath, bool AReadOnly = false);

// Sets Prefix from "/PREFIX" and LogSuffix := Prefix, as InitRegistryRoot does: for the boot log
// lines written before the registry root can be made (an interrupted update's recovery).
void InitLogSuffix();
