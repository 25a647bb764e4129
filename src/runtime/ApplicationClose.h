#pragma once

// The end of the program that the application server asks for: logs it, closes every top-level
// window and asks the application to quit. Before the main loop runs a quit does nothing, so code
// after a server task asks IsProgramEnding() before showing a box, opening a window or starting
// the client. Main thread only, with a QApplication.
void CloseApplication();

// True once CloseApplication has run.
bool IsApplicationClosed();

// IsSessionEnding() or IsApplicationClosed().
bool IsProgramEnding();
