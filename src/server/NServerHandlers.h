#pragma once

// The standard server-error handlers, asking the user through UserInteraction(), main thread:
// AskIgnoreHandler (default: ignore an ignorable error and resend), CloseAppHandler (code 8:
// closes the main window, ending the application), ReconnectHandler (E_ABORT: try again?).

#include "server/NServerError.h"

#include <functional>

void AskIgnoreHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);
void CloseAppHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);
void ReconnectHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);

// Registers the three handlers (default, code 8, code E_ABORT), each only where none is set
// yet: a second call does nothing. Called once at start-up, on the main thread.
void RegisterStandardHandlers();

// How CloseAppHandler closes the main window: the program sets this when it makes its main
// window (remove the close question, then close). Without it, the user interaction's
// CloseMainWindow.
using TCloseMainWindowProc = std::function<void()>;
void SetCloseMainWindowProc(const TCloseMainWindowProc& AProc);
