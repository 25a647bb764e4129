#pragma once

// The one place that turns connection settings into a back-end of INServerConnection.
//
// "ServerMode" "HTTP" (any letter case) gives the HTTP connection (NServerConnHttp.h); any other
// mode, the empty one included, the CORBA connection through the server-interface library
// (NServerConnCorba.h). Each reads its own keys from the same settings.

#include "server/NServerConnection.h"

#include <QString>

class TMemIniFile;

// A new back-end for AMode (upper case, as TNServer::GetServerMode gives it), configured from
// AIniFile (not owned; null: the connection parameter list). Raises what the back-end's
// constructor raises.
INServerConnectionPtr CreateServerConnection(const QString& AMode, const TMemIniFile* AIniFile);
