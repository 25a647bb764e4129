#pragma once

// The current user's private folder for temporary files and lock files.
//
// It is $XDG_RUNTIME_DIR when that names an absolute folder that belongs to this user and that
// no one else may enter (mode without group or other bits). Otherwise it is the folder
// "Dravik-<uid>" under $TMPDIR (when absolute) or /tmp, created with mode 0700. An existing folder
// of that name is used only when it is a real folder (not a link), belongs to this user and has
// mode 0700 or stricter; anything else is refused, because another user could read or plant
// files in it.
//
// Any thread. Raises `Exception` when no private folder can be had.

#include <QString>

// The folder's path, without a trailing separator.
QString UserTempFolder();
