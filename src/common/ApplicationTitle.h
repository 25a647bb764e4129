#pragma once

// The application title, "Обновление клиентской части": the caption of message boxes and of the
// system's own windows. A constant from program load on; not to be read from another file's
// static initialiser.

#include <QString>

extern const QString AppTitle;
