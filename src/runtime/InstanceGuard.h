#pragma once

// This program's instance: its name (the mutex a running client of the same prefix holds, only
// probed here) and the instance message, a local socket in the user's private temporary folder
// on which the line "ACTIVATE" brings the program to the front. Main thread, with a
// QApplication, except where noted.

#include <QString>

// "Dravik Soft Mutex: " + AppName + "_" + APrefix, "\" replaced by "_". Any thread.
QString MakeInstanceName(const QString& APrefix);

// The socket path for AInstanceName. Any thread; raises Exception without a private temporary
// folder.
QString InstanceSocketName(const QString& AInstanceName);

// Sets InstanceName, listens for the instance message (not when another live process already
// does) and installs the session end handler. Repeating it undoes the previous call first.
// Raises Exception when another session end handler lives.
void InitInstance();

// Undoes InitInstance; nothing when it has not run.
void DoneInstance();

// Whether some process holds the InstanceName mutex; false with "/INSTANCE". Raises as
// TNamedMutex::IsHeld.
bool IsInstanceRunning();

// Restores minimised windows, raises the visible ones and activates the last active one.
void ActivateApplication();

// Sends the instance message and waits until written; false when nobody listens. Any thread.
bool SendInstanceMessage(const QString& AInstanceName);
