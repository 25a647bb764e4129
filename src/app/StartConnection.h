#pragma once

// The connection step of the start-up: an anonymous session and the updater parameters.

// OpenNoBody, then LoadParamsFromServer; true when both succeed. When either raises Exception,
// logs and shows "Не удалось подключиться к серверу приложения." with the error's message, notes
// ServerUnreachable and returns false; the session stays initialised and inactive, so the
// settings window can try again. Other exceptions pass. Main thread, with a QApplication.
bool ConnectAndLoadParams();
