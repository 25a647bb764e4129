#pragma once

// The file-system steps that make an update durable: flushes, a swap of two names in one step,
// and the inode by which a journal recognises a file after a rename. A rename is durable only
// once its folder is flushed, written data once the file (or its file system) is. Native paths
// ("\" accepted); stateless.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// APath as the system calls take it: native separators, the file name encoding.
QByteArray DiskName(const QString& APath);

// The system's reason for a failed step on a file or folder, as every file error gives it:
// "Cannot <AStep> \"<APath>\". <strerror(AError)>" (AStep: "create", "rename", "flush" ...).
QString SystemReason(const char* AStep, const QString& APath, int AError);
// Raises EOSError with SystemReason for the calling thread's errno.
[[noreturn]] void RaiseStepFailed(const char* AStep, const QString& APath);

// The inode number of the entry at APath itself (a link is not followed); 0 when there is none.
quint64 InodeOf(const QString& APath);

// The inode number of the regular file at APath (a link is not followed); 0 for anything else.
quint64 RegularFileInode(const QString& APath);
// The same for a folder.
quint64 FolderInode(const QString& APath);

// Whether the entry at APath is a folder or a link to one.
bool IsFolderOrLinkToOne(const QString& APath);

// Flushes the folder AFolder itself (its names). Raises EOSError naming the folder.
void FlushFolder(const QString& AFolder);

// Flushes the data of the file AFile (fdatasync). Raises EOSError naming the file.
void FlushFileData(const QString& AFile);

// Flushes everything written to the file system that holds AFolder (syncfs). Raises EOSError
// naming the folder.
void FlushFileSystemOf(const QString& AFolder);

// FlushFileSystemOf for each file system that holds one of AFolders, once per file system: a
// file system mounted inside the program folder is flushed too. Raises EOSError naming the
// folder that cannot be reached or flushed.
void FlushFileSystemsOf(const QStringList& AFolders);

// Swaps the names AFirst and ASecond in one step (renameat2 with RENAME_EXCHANGE): neither name
// is ever missing. False with errno on failure; ExchangeUnsupported(errno) tells whether the file
// system refuses the exchange as such.
bool ExchangeFiles(const QString& AFirst, const QString& ASecond);
bool ExchangeUnsupported(int AError);

// Writes AContent to AFile durably and atomically: to ATemporary first (replaced when there),
// flushed, renamed over AFile, then AFile's folder flushed. Raises EOSError naming the file.
void WriteFileDurably(const QString& AFile, const QString& ATemporary, const QByteArray& AContent);
