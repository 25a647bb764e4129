#pragma once

// Process environment switches that every layer may read.

// True when the environment variable "developer" is exactly "1": developers then see the raw
// server answers in the error dialogs. Read at every call; any thread.
bool IsDeveloperMode();
