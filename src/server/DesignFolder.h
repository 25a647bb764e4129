#pragma once

// The design folder: where a developer's environment keeps the design-time connection settings
// and the server-interface library. The environment variable UPDATER_DESIGN_FOLDER when it is
// set and not empty (cleaned, with a trailing "/"), else ~/build/client/.

#include <QString>

QString DesignFolder();
