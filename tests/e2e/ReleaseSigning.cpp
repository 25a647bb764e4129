/*
 * Builds and signs test releases by running the real minisign and sha256sum tools through RunTool.
 * MakeSigningKey creates a key pair without a password and reads its id back from the public key
 * file. WriteTrustFile joins those public key files into a trust file. SignFolder writes the
 * manifest of a folder and then signs it with a key from MakeSigningKey.
 */
#include "ReleaseSigning.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace E2e {

namespace {

// Runs a release manager's tool in AFolder (when given); its standard output.
QByteArray RunTool(const QString& AProgram, const QStringList& AArguments,
                   const QString& AFolder = QString())
{
    QProcess process;
    if (!AFolder.isEmpty())
        process.setWorkingDirectory(AFolder);
    process.start(AProgram, AArguments);
    // Waits up to 30 seconds. A timeout or a nonzero exit only records a test failure, so the
    // caller still gets whatever output was produced and carries on.
    const bool done = process.waitForFinished(30000);
    EXPECT_TRUE(done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << AProgram.toStdString() << " " << AArguments.join(' ').toStdString() << ": "
        << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

} // namespace

TSigningKey MakeSigningKey(const QString& AFolder, const QString& AName)
{
    EXPECT_TRUE(QDir().mkpath(AFolder));
    TSigningKey key{AFolder + '/' + AName + QStringLiteral(".pub"),
                    AFolder + '/' + AName + QStringLiteral(".key"), QString()};
    RunTool(QStringLiteral("minisign"),
            {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), key.Public,
             QStringLiteral("-s"), key.Secret});
    QFile file(key.Public);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // The id is the last space-separated word of the public key's first line, after trimming.
    key.Id = QString::fromUtf8(file.readLine()).trimmed().section(QLatin1Char(' '), -1);
    return key;
}

void WriteTrustFile(const QString& ATrustFile, const QList<TSigningKey>& AKeys,
                    const QString& AChannel)
{
    QByteArray text;
    for (const TSigningKey& key : AKeys) {
        QFile file(key.Public);
        // ASSERT_TRUE returns from this function on failure, so no trust file is written at all.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        text += file.readAll();
    }
    if (!AChannel.isEmpty())
        text += "channel=" + AChannel.toUtf8() + '\n';
    QFile trust(ATrustFile);
    ASSERT_TRUE(trust.open(QIODevice::WriteOnly | QIODevice::Truncate));
    trust.write(text);
    trust.close();
    // Permissions are set after closing: owner read/write, group and others read only.
    trust.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                         QFile::ReadOther);
}

void SignFolder(const QString& AFolder, const TSigningKey& AKey, quint64 ASequence,
                const QString& AChannel, int AExpiresInDays)
{
    QStringList files;
    // Hidden files count too, and each path is taken relative to AFolder.
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QDir(AFolder).relativeFilePath(it.next());
        // Skipping the manifest and signature lets a folder be signed again without hashing its
        // old release files.
        if (name != ReleaseManifestFile && name != ReleaseSignatureFile)
            files.append(name);
    }
    // Case-sensitive order, so "Viewer.dll" comes before "plugins/Chart.dll".
    files.sort();
    QByteArray manifest;
    for (const QString& name : files)
        manifest += "# size " + QByteArray::number(QFileInfo(AFolder + '/' + name).size()) + ' ' +
                    name.toUtf8() + '\n';
    // "--" keeps a name starting with '-' from being read as an option. Running in AFolder makes
    // sha256sum print relative paths after the size lines.
    manifest += RunTool(QStringLiteral("sha256sum"), QStringList{"--"} + files, AFolder);
    QFile file(AFolder + '/' + ReleaseManifestFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(manifest);
    file.close();
    // A negative AExpiresInDays gives a time already past.
    const QString expires = QDateTime::currentDateTimeUtc()
                                .addDays(AExpiresInDays)
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    RunTool(QStringLiteral("minisign"),
            {QStringLiteral("-S"), QStringLiteral("-s"), AKey.Secret, QStringLiteral("-m"),
             AFolder + '/' + ReleaseManifestFile, QStringLiteral("-x"),
             AFolder + '/' + ReleaseSignatureFile, QStringLiteral("-t"),
             QStringLiteral("sequence=%1 expires=%2 channel=%3")
                 .arg(ASequence)
                 .arg(expires, AChannel)});
}

} // namespace E2e
