#pragma once

// The two commands of clientupdater-release. "make" writes a release folder's manifest and has
// the minisign program sign it; "verify" checks a release in process, as a desktop would, and
// reports every problem as one line "<path>: <reason>" on standard output. Both return the
// program's exit code and raise Exception for a failure that ends them early (a folder that
// cannot be opened, say).

#include "common/ReleaseManifest.h"

#include <QString>
#include <QTextStream>

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

struct TMakeOptions
{
    QString Folder;
    QString SecretKey; // a minisign secret key file, given to minisign as it is
    TReleaseInfo Info;
};

struct TVerifyOptions
{
    QString Folder;
    QString PublicKey; // a minisign public key file
    QString Channel;   // the channel the release must be for; empty: any
};

// Writes ClientRelease.sha256 for every file of the folder, then runs
// "minisign -S -s <key> -m <manifest> -x <signature> -t <release info>" with the program's own
// terminal, so that minisign can ask for the key's password. The manifest and the signature are
// written under temporary names and put in place only when minisign succeeded; the old signature
// is removed before anything is written. Problems with the folder's files go to AErr, one line
// each, and leave the folder as it was; a summary of the release goes to AOut.
int MakeRelease(const TMakeOptions& AOptions, QTextStream& AOut, QTextStream& AErr);

// Checks the signature of the folder's manifest with the public key, the release info of its
// trusted comment (printed: sequence, expiry, channel, key id), that the release has not expired,
// its channel when one is asked for, every listed file's size and SHA-256, and that the folder
// holds no file the manifest does not list.
int VerifyRelease(const TVerifyOptions& AOptions, QTextStream& AOut);
