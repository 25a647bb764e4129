#pragma once

// The engine for an update of a kind from a source (the engines are TUpdateEngine's kinds).

#include "update/UpdateKind.h"

#include <QString>
#include <memory>

class TUpdateEngine;

// The application server's engine for an empty APath, otherwise the shared folder's (an
// extended list's for AUpdateKind ExPathes).
std::shared_ptr<TUpdateEngine> CreateUpdateEngine(TUpdateKind AUpdateKind, const QString& APath);
