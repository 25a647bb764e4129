#pragma once

// The machine's trust root for signed releases: a small text file that no update can change,
// outside the program folder and the user's folders (by default "/etc/ClientUpdater/trusted-keys",
// root's to write). With it, every update must be signed by one of its keys; without it, updates
// run unsigned as they always did.
//
// Its lines: minisign public keys (the base64 line of a ".pub" file; "untrusted comment:" lines
// and lines starting with "#" are skipped, so ".pub" files can simply be appended), and at most
// one "channel=<name>", the release channel the machine follows. Several keys let a publisher
// roll a key over. Main thread only.

#include "common/Minisign.h"

#include <QList>
#include <QString>
#include <optional>

constexpr char DefaultTrustFilePath[] = "/etc/ClientUpdater/trusted-keys";
// Names another trust file (tests, a staged rollout); it must pass the same checks.
constexpr char TrustFileVariable[] = "CLIENTUPDATER_TRUST_FILE";

struct TTrustFile
{
    QString Path;
    QList<TMinisignPublicKey> Keys;
    // The channel a release must belong to; empty: the installed release's channel.
    QString Channel;
    // Owned by the running user rather than root: the user could change it.
    bool UserOwned = false;
};

// The trust file's path: $CLIENTUPDATER_TRUST_FILE when set, else the default.
QString TrustFilePath();

// Reads the trust file. Nothing at its path: no value (unsigned updates). A trust file that is
// there but unsafe (a link, not a regular file, writable by group or others or owned by another
// user than root or the running one, a folder on its path writable by others without the sticky
// bit, inside AProgramFolder) or malformed (no key, a line that is no key, a bad channel, over 64
// KiB) raises ENError "Обновление отменено: файл доверенных ключей ... не принят" with the reason:
// a machine that asked for signed updates never falls back to unsigned ones.
std::optional<TTrustFile> LoadTrustFile(const QString& AProgramFolder);
