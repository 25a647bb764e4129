#pragma once

// The one place that turns connection settings into a back-end of INServerConnection.
//
// "ServerMode" "HTTP" (any letter case) gives the HTTP connection (NServerConnHttp.h), which reads
// its own keys from the same settings. Any other mode, the empty one included, names the CORBA
// connection over the server-interface library, which this build does not contain: asking for it
// raises ENError (code -1) CorbaNotSupportedMessage, so that a settings file written for CORBA
// fails with a clear message instead of a connection that cannot work.

#include "server/NServerConnection.h"

#include <QString>

class TMemIniFile;

extern const QString CorbaNotSupportedMessage;

// A new back-end for AMode (upper case, as TNServer::GetServerMode gives it), configured from
// AIniFile (not owned; null: the connection parameter list). Raises what the back-end's
// constructor raises, or the CORBA message above.
INServerConnectionPtr CreateServerConnection(const QString& AMode, const TMemIniFile* AIniFile);
