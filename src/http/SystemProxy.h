#pragma once

// The user's system proxy: on this platform the one the environment names. Reads the process
// environment only; any thread.

#include <QString>

// Looks at "https_proxy", "HTTPS_PROXY", "http_proxy" and "HTTP_PROXY" in that order and takes the
// first that is not blank. A value "host:port" splits at the first ":" into host and port, each
// trimmed; without ":" the whole trimmed value is the host and the port is empty. A value with a
// scheme ("http://user:secret@host:3128/") gives the URL's host and port (empty when the URL names
// none); any credentials in it are ignored. True when a host was found. Never raises.
bool ReadSystemProxy(QString& AHost, QString& APort);
