#pragma once

// The registry root of this run: the current user's key that holds the updater's settings.

#include <QString>

// Sets, in this order:
// - Prefix := the value of "/PREFIX" (empty without it);
// - RegName := JoinName(Prefix, value of "/REGNAME");
// - RegRoot: when the file AClientExePath has version information a.b.c.d (an empty path means
//   this program's own file), RegRoot := JoinName(RegRoot + "a.b", RegName) + "\", for example
//   "\Software\Dravik\ClientUpdater\5.12\" or, with /PREFIX:A /REGNAME:B,
//   "\Software\Dravik\ClientUpdater\5.12_A_B\". When that key does not exist yet, the key of the
//   previous minor version (a.(b-1), same RegName), or failing that of the one before (a.(b-2)),
//   is copied to it with all its values and subkeys in one transaction, the old key left as it
//   is; the major version never changes and nothing is looked for below minor 0.
//   Without version information: RegRoot stays the unversioned root when RegName is empty, and
//   becomes RegRoot + "_" + RegName + "\" otherwise ("\Software\Dravik\ClientUpdater\_A_B\").
// - LogSuffix := Prefix.
// Reads RegRoot as the base, so it is meant to run once, at start-up, on the main thread. Makes
// no registry file or key except by the copy. Raises the registry's `ERegistryException` when
// the copy fails.
// With AReadOnly nothing is copied: when the version's key does not exist, RegRoot names the
// previous version's key that the copy would have taken (when one exists), so that reading the
// settings gives what a normal start would read.
void InitRegistryRoot(const QString& AClientExePath, bool AReadOnly = false);
