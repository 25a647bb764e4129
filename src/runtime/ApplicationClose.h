#pragma once

// The end of the program that the application server asks for with its close-application error
// (CloseAppHandler, NServerHandlers.h): the program ends as when the user closes its main window.
//
// CloseApplication marks the program as closed, writes "Application closed by the server" to the
// boot log, closes every top-level window (the settings window, a progress window) and asks the
// application to quit, which ends every running event loop. On the unattended path no main loop
// runs yet and a quit request does nothing, so the code that runs after the server task asks
// IsProgramEnding() before it shows a box, opens a window or starts the client again; the
// start-up then writes its closing lines, closes the session and deletes the library copy.
//
// Main thread only; needs a QApplication.

void CloseApplication();

// True once CloseApplication has run.
bool IsApplicationClosed();

// True when the program is ending: the user's session ends (IsSessionEnding) or the server
// closed the application.
bool IsProgramEnding();
