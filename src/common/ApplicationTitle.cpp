/*
 * Defines the title constant that ApplicationTitle.h declares, at static initialisation.
 */
#include "common/ApplicationTitle.h"

const QString AppTitle = QStringLiteral("Обновление клиентской части");
