#pragma once

// The connection step of the start-up: an anonymous session and the updater parameters.

// GlobalServer()->OpenNoBody(), then TUpdateEngine::LoadParamsFromServer(); true when both
// succeed. When either raises `Exception` (ENError among them), writes
// "Не удалось подключиться к серверу приложения. " + GetErrorMessage(error) to the boot log,
// notes the outcome ServerUnreachable (app/RunReport.h), shows the error box
// "Не удалось подключиться к серверу приложения." + "\r\r" + GetErrorMessage(error) (for an
// ENError its Msg, never the server document it was built from) and returns false; the session
// stays initialised and inactive, so the settings window can try again.
// Other exceptions pass unchanged. Main thread, with a QApplication and UpdaterParams.
bool ConnectAndLoadParams();
