#pragma once

// The complete state of a folder tree for before-and-after comparisons: every file (hidden ones
// included) by its path relative to the folder, written with "/", with its content, its
// permission bits and, for a link, its target instead. Folders appear as entries ending in "/"
// with their permission bits only, so an empty folder counts too.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct TSnapshotEntry
{
    QByteArray Content; // a file's bytes or a link's target
    unsigned Mode = 0;  // permission bits (0 for a link)
    bool IsLink = false;

    friend bool operator==(const TSnapshotEntry&, const TSnapshotEntry&) = default;
};

using TFolderSnapshot = QMap<QString, TSnapshotEntry>;

// Reads the tree under AFolder; a missing folder reads as empty.
TFolderSnapshot TakeFolderSnapshot(const QString& AFolder);

// Names of the entries that differ between two snapshots, each with what differs, for a
// failure message; empty when the snapshots are equal.
QStringList SnapshotDifferences(const TFolderSnapshot& AExpected, const TFolderSnapshot& AActual);
