#pragma once

// Texts reach the windows with CR LF, LF or a lone CR between lines (server messages use "\r");
// the text controls and the measuring of texts break lines at each of them alike.

#include <QString>

// AText with every CR LF and every lone CR turned into LF.
QString DisplayText(const QString& AText);
