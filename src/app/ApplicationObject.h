#pragma once

// The program's application object (QApplication). The start-up makes it only once the updater
// mutex is held, so that a second updater ends before it touches the display; it lives until
// module finalisation, so that an error leaving the start-up can still be shown in a box.
// Main thread only.

class QApplication;

// Module initialisation: remembers main()'s arguments for the application object. AArgc must
// live as long as the program (Qt keeps a reference to it).
void SetApplicationArguments(int& AArgc, char** AArgv);

// The application object, made from the remembered arguments unless one exists: on the
// offscreen platform when no display can be opened, in headless mode (ui/HeadlessRun.h) on a
// platform without a screen. Raises Exception when no arguments were remembered and none exists.
QApplication* InitApplication();

// True when nobody asked for a platform (QT_QPA_PLATFORM, "-platform" among AArgv), there is no
// Wayland display, and no X display can be opened (DISPLAY empty, or its server refuses).
bool NeedsOffscreenPlatform(int AArgc, char** AArgv);

// Frees the application object made by InitApplication (one that it did not make stays) and
// turns the headless mode off.
void DoneApplication() noexcept;

// True when the application's windows reach no screen a person looks at (the "offscreen" and
// "minimal" platforms): a modal box there would wait for ever.
bool IsHeadlessPlatform();
