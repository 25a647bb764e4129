#pragma once

// This program's instance: its name, the instance message and the probe of the instance mutex.
//
// The instance name is the name of the mutex that a running client instance of the same prefix
// holds; here it is only probed (IsInstanceRunning). The instance message stands for the window
// message registered under that name: a local socket in the user's private temporary folder,
// named after the instance. A connection that sends the line "ACTIVATE" asks the program to come
// to the front (ActivateApplication); other lines are ignored.
//
// Main thread only, with a QApplication, except where noted.

#include <QString>

// "Dravik Soft Mutex: " + AppName + "_" + APrefix, with every "\" of that part replaced by "_";
// the "_" after AppName is always there. Any thread.
QString MakeInstanceName(const QString& APrefix);

// The local socket (full path) that carries the instance message of AInstanceName. Any thread;
// raises `Exception` when there is no private temporary folder.
QString InstanceSocketName(const QString& AInstanceName);

// Sets InstanceName := MakeInstanceName(Prefix), starts listening for the instance message and
// installs the session end handler (SessionEndHandler.h). The shutdown priority and window
// procedure of other systems need nothing here. A socket left behind by a process that ended is
// replaced; when another live process listens under the same name, this one does not listen
// (a warning in the boot log) and the rest goes on. Calling it again first undoes the previous
// call. Raises `Exception` when another session end handler lives.
void InitInstance();

// Undoes InitInstance: stops listening, removes the session end handler and clears
// InstanceName. Nothing happens when InitInstance has not run.
void DoneInstance();

// False with the switch "/INSTANCE"; otherwise true while some process holds the mutex named
// InstanceName (TNamedMutex::IsHeld). Raises what IsHeld raises.
bool IsInstanceRunning();

// Restores every minimised top-level window of the application, then brings the visible ones
// to the front and activates the one that was active last (or the first).
void ActivateApplication();

// Sends the instance message to the program listening under AInstanceName and waits until it
// is written. False when nobody listens there. Any thread with an event dispatcher or none.
bool SendInstanceMessage(const QString& AInstanceName);
