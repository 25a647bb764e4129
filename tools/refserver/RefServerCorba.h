#pragma once

// The reference server's CORBA front-end: the objects "SessionProvider", "DataSetProvider" and
// "TransactEngine" of ServerObjects.idl at "corbaloc:iiop:1.2@127.0.0.1:<port>/<name>", served
// by omniORB in this process. Every call becomes the request the HTTP front-end would make of
// the same core (RefServerCore.h), so both share the tasks, sessions, jobs, faults and request
// log; the log lines of this front-end carry "via=corba". The low 32 bits of a session number
// that a call carries are resolved to the open session they belong to.
//
// A status other than 200 that the core answers reaches the client as AppServer::Refused.
//
// omniORB serves on threads of its own, which inherit the signal mask of the thread that calls
// Start: block the stop signals before, as the program does. One front-end per process (omniORB
// holds one ORB); Start and Stop from one controlling thread.

#include <memory>

class TRefServerCore;

class TRefCorbaFrontEnd final
{
public:
    explicit TRefCorbaFrontEnd(TRefServerCore& ACore);
    ~TRefCorbaFrontEnd();
    TRefCorbaFrontEnd(const TRefCorbaFrontEnd&) = delete;
    TRefCorbaFrontEnd& operator=(const TRefCorbaFrontEnd&) = delete;

    // Listens on 127.0.0.1:APort (0 = a free port) and returns the port. Raises Exception when
    // the ORB cannot start there or the front-end runs already.
    int Start(int APort);
    // Waits for the calls in progress, then shuts the ORB down; safe to call more than once.
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
