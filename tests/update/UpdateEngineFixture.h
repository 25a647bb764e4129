#pragma once

// What the engine tests share: a user registry and boot log in temporary folders, the global
// UpdaterParams with a resource description of the test's choosing, and the program folder
// pointed at a temporary client folder.

#include "common/Exceptions.h"
#include "runtime/AppGlobals.h"
#include "update/UpdateEngine.h"
#include "update/UpdaterParams.h"

#include "support/BootLogCapture.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

// Resources "INI" (optional), "UPDATER" and "CLIENT" (required) over the client's files.
inline const QString TestResData = QStringLiteral(
    "<RESOURCELIST CAPTION=\"Client\"><RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"Settings\"><ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Updater\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"updater.exe\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Client\" REQUIRED=\"1\"><ITEM>"
    "<ITEM PATH=\"MainController.exe\"/><ITEM PATH=\"*.dll\"/><ITEM PATH=\"\"/>"
    "<ITEM PATH=\"lib\\*.so\"/></ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>");

// The bytes of a sample library: the versions of the server-interface library, which an update
// checks to be loadable before it commits them. Empty when the file cannot be read.
inline QByteArray LibraryBytes(const char* APath)
{
    QFile file(QString::fromUtf8(APath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UpdateEngineFixture : public ::testing::Test
{
protected:
    UpdateEngineFixture()
    {
        // The download cache of server updates.
        Environment.Variables.Set("XDG_CACHE_HOME", Config.PathOf(QStringLiteral("cache")));
        TUpdaterParams::Init();
        UpdaterParams->SetResData(TestResData);
        TUpdateEngine::SetExePath(Client.Path());
    }
    ~UpdateEngineFixture() override
    {
        TUpdateEngine::SetExePath(QString());
        TUpdaterTransaction::GlobalFreeInstance();
    }

    // Writes a file with a fixed modification time (seconds after a fixed moment).
    static QString WriteAt(const TempFolder& AFolder, const QString& ARelative,
                           const QByteArray& AContent, int ASecond = 0)
    {
        const QString path = AFolder.WriteFile(ARelative, AContent);
        SetTime(path, ASecond);
        return path;
    }
    static void SetTime(const QString& APath, int ASecond)
    {
        QFile file(APath);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite)) << APath.toStdString();
        EXPECT_TRUE(file.setFileTime(QDateTime(QDate(2023, 5, 17), QTime(10, 0)).addSecs(ASecond),
                                     QFileDevice::FileModificationTime));
    }
    static qint64 TimeOf(const QString& APath)
    {
        struct stat st = {};
        if (stat(QFile::encodeName(APath).constData(), &st) != 0)
            return -1;
        return static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }

    TempFolder Config;
    // Before anything opens the user's registry.
    TTestEnvironment Environment{Config.PathOf(QStringLiteral("config"))};
    TempFolder Client;
    BootLogCapture Log;
};
