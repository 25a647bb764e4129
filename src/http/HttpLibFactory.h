#pragma once

// The one place that turns the "HttpLib" setting into a back-end.

#include "http/HttpClient.h"

// "WINHTTP" in any letter case selects the system back-end (Qt Network, HttpLibQt.h); anything
// else, the empty default included, the socket back-end (libcurl, HttpLibCurl.h).
IfxHttpLibPtr CreateHttpLib(const QString& AHttpLib);
