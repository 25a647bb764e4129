#pragma once

// What the picture programs share: a fixed offscreen screen, letting a window settle, and
// saving it as PNG. A program calls PrepareSnapshotPlatform before it makes its QApplication and
// FinishSnapshotPlatform at its end.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

// Without QT_QPA_PLATFORM: the offscreen platform with one 1920 by 1080 screen at 96 dpi,
// described in a temporary file whose path is returned (empty when QT_QPA_PLATFORM is set or
// the file cannot be written). Also quiets the platform's reports of window-manager requests it
// cannot honour.
inline QString PrepareSnapshotPlatform()
{
    qInstallMessageHandler([](QtMsgType AType, const QMessageLogContext&, const QString& AMessage) {
        if (AMessage.startsWith(QStringLiteral("This plugin does not support")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(AMessage));
        if (AType == QtFatalMsg)
            std::abort();
    });
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return QString();
    // A new file of its own name: nothing another user put in the temporary folder is read.
    QTemporaryFile config(QDir::temp().filePath(QStringLiteral("snapshots_screen_XXXXXX.json")));
    config.setAutoRemove(false);
    if (!config.open()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return QString();
    }
    config.write(R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 1920,
        "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.fileName()).toUtf8());
    return config.fileName();
}

// Removes the screen description of PrepareSnapshotPlatform.
inline void FinishSnapshotPlatform(const QString& AConfigPath)
{
    if (!AConfigPath.isEmpty())
        QFile::remove(AConfigPath);
}

// Lets pending layouts and paints run for a moment.
inline void SettleSnapshot()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Writes AWidget to AFolder/AName.png and prints the path; false (with a message) when the file
// cannot be written.
inline bool SaveSnapshot(QWidget* AWidget, const QString& AFolder, const QString& AName)
{
    const QString path = AFolder + QLatin1Char('/') + AName + QStringLiteral(".png");
    if (!AWidget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), AWidget->width(), AWidget->height());
    return true;
}
