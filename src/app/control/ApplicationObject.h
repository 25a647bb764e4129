#pragma once

// The program's application object (QApplication). The start-up makes it only once the updater
// mutex is held, so that a second updater ends before it touches the display; it lives until
// module finalisation, so that an error leaving the start-up can still be shown in a box.
// Main thread only.

class QApplication;

// Module initialisation: remembers main()'s arguments for the application object. AArgc must
// live as long as the program (Qt keeps a reference to it).
void SetApplicationArguments(int& AArgc, char** AArgv);

// Makes the application object from the remembered arguments, unless one exists already (a test
// program's own); either way returns the one that exists. Raises `Exception` when no arguments
// were remembered and there is no application object.
QApplication* InitApplication();

// Frees the application object made by InitApplication; one that it did not make stays.
void DoneApplication() noexcept;

// True when the application's windows reach no screen a person looks at (the "offscreen" and
// "minimal" platforms): a modal box there would wait for ever.
bool IsHeadlessPlatform();
