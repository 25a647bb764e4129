#pragma once

// What tells one release from another on a desktop, so that a release that was put back
// (ReleaseRevert.h) is not installed there again until another one comes: a signed release is
// its channel and sequence; an unsigned one is the digest of what its plan takes from the source
// (names, actions, sizes, CRCs, SHA-256 and modification times of the new contents), which stays
// the same as long as the source and the program folder do.

#include "update/SignedRelease.h"
#include "update/UpdatePlan.h"

#include <QString>
#include <optional>

// "signed <channel> <sequence>" or "unsigned <SHA-256 in hex>"; empty for an empty plan.
QString ReleaseIdentityOf(const TUpdatePlan& APlan, const std::optional<TSignedRelease>& ARelease);
