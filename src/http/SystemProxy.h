#pragma once

// The user's system proxy: on this platform the one the environment names. Reads the process
// environment only; any thread.

#include <QString>

// Host and port (possibly empty) of the first non-blank https_proxy, HTTPS_PROXY, http_proxy or
// HTTP_PROXY, as "host:port" or a URL (credentials ignored). True when a host was found. No-throw.
bool ReadSystemProxy(QString& AHost, QString& APort);
