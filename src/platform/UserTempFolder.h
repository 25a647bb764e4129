#pragma once

// The current user's private folder for temporary and lock files: $XDG_RUNTIME_DIR when it is
// absolute, ours and closed to others; else "Dravik-<uid>" under $TMPDIR or /tmp, made 0700 and
// refused unless it is a real folder of ours closed to others. Any thread; raises Exception when
// no private folder can be had.

#include <QString>

// The folder's path, without a trailing separator.
QString UserTempFolder();
