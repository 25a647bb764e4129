#pragma once

// The application server as the records of a run name it: where it is, without credentials, and
// the transport that reaches it. Stateless.

#include <QString>

struct TServerSource
{
    // The URL without user name and password (HTTP, HTTPS), or the CORBA location as set.
    QString Location;
    // "HTTP", "HTTPS" or "CORBA"; the connection mode as written for any other.
    QString Transport;
};

// The source of TNServer::Address() ("HTTP http://host:port/", "CORBA host:port"). Empty fields
// for an empty address.
TServerSource ServerSourceOf(const QString& AAddress);
