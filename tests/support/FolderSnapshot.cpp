#include "FolderSnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

TFolderSnapshot TakeFolderSnapshot(const QString& AFolder)
{
    TFolderSnapshot snapshot;
    const QDir root(AFolder);
    QDirIterator it(AFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString name = root.relativeFilePath(path);
        struct stat st = {};
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        TSnapshotEntry entry;
        if (S_ISLNK(st.st_mode)) {
            entry.IsLink = true;
            entry.Content = QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISDIR(st.st_mode)) {
            name += QLatin1Char('/');
            entry.Mode = st.st_mode & 07777;
        } else {
            entry.Mode = st.st_mode & 07777;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                entry.Content = file.readAll();
            else
                entry.Content = QByteArrayLiteral("<unreadable>");
        }
        snapshot.insert(name, entry);
    }
    return snapshot;
}

QStringList SnapshotDifferences(const TFolderSnapshot& AExpected, const TFolderSnapshot& AActual)
{
    QStringList differences;
    for (auto it = AExpected.cbegin(); it != AExpected.cend(); ++it) {
        const auto found = AActual.constFind(it.key());
        if (found == AActual.cend())
            differences.append(it.key() + QStringLiteral(": missing"));
        else if (found->Content != it->Content)
            differences.append(it.key() + QStringLiteral(": content \"%1\" instead of \"%2\"")
                                              .arg(QString::fromUtf8(found->Content.left(40)),
                                                   QString::fromUtf8(it->Content.left(40))));
        else if (found->Mode != it->Mode || found->IsLink != it->IsLink)
            differences.append(it.key() + QStringLiteral(": mode %1 instead of %2")
                                              .arg(found->Mode, 0, 8)
                                              .arg(it->Mode, 0, 8));
    }
    for (auto it = AActual.cbegin(); it != AActual.cend(); ++it) {
        if (!AExpected.contains(it.key()))
            differences.append(it.key() + QStringLiteral(": unexpected"));
    }
    return differences;
}
