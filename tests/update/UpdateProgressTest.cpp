/*
 * Checks the global progress-window factory: the default one makes no window, and a
 * TUpdateProgressGuard installs another factory for its scope, then puts the earlier one back.
 * Window calls are recorded in order, with each status numbered from 1, and a recording factory
 * built with false stands for a progress that is not shown.
 */
#include "update/UpdateProgress.h"

#include "support/RecordingUpdateProgress.h"

#include <gtest/gtest.h>

TEST(UpdateProgressTest, WithoutAnInstalledFactoryNoWindowIsShown)
{
    // A factory is always there, but the default one returns null, so engines run without a
    // window.
    EXPECT_NE(GetUpdateProgressFactory(), nullptr);
    EXPECT_EQ(CreateUpdateProgress(), nullptr);
    EXPECT_EQ(GetUpdateProgressFactory()->CreateProgress(), nullptr);
}

TEST(UpdateProgressTest, InstalledFactoryServesTheEnginesUntilItIsRemoved)
{
    const auto defaultFactory = GetUpdateProgressFactory();
    const auto recording = std::make_shared<TRecordingProgressFactory>();
    {
        TUpdateProgressGuard guard(recording);
        EXPECT_EQ(GetUpdateProgressFactory(), recording);
        {
            const std::unique_ptr<IUpdateProgress> progress = CreateUpdateProgress();
            ASSERT_NE(progress, nullptr);
            // OpenWindows counts windows not yet freed; it drops to 0 once progress leaves its
            // scope.
            EXPECT_EQ(recording->OpenWindows(), 1);
            progress->SetCaption(QStringLiteral("Обновление файлов программы"));
            progress->SetText(QStringLiteral("Процесс обновления.."));
            progress->Show();
            progress->SetMaximum(2);
            progress->SetStatus(QStringLiteral("Копируется файл: a.dll"));
            progress->SetStatus(QStringLiteral("Удаляется файл: b.dll"));
        }
        EXPECT_EQ(recording->OpenWindows(), 0);
        EXPECT_EQ(
            recording->Calls(),
            QStringList(
                {QStringLiteral("create"), QStringLiteral("caption Обновление файлов программы"),
                 QStringLiteral("text Процесс обновления.."), QStringLiteral("show"),
                 QStringLiteral("maximum 2"), QStringLiteral("status 1 Копируется файл: a.dll"),
                 QStringLiteral("status 2 Удаляется файл: b.dll"), QStringLiteral("free")}));

        // Null puts the default back.
        SetUpdateProgressFactory(nullptr);
        EXPECT_EQ(CreateUpdateProgress(), nullptr);
        SetUpdateProgressFactory(recording);
    }
    // The guard restores the factory it found, even after SetUpdateProgressFactory was called
    // inside its scope.
    EXPECT_EQ(GetUpdateProgressFactory(), defaultFactory);
    EXPECT_EQ(CreateUpdateProgress(), nullptr);
}

TEST(UpdateProgressTest, RecordingFactoryCanStandForProgressNotShown)
{
    const auto hidden = std::make_shared<TRecordingProgressFactory>(false);
    TUpdateProgressGuard guard(hidden);
    EXPECT_EQ(CreateUpdateProgress(), nullptr);
    // It creates no window and records nothing, not even a create call.
    EXPECT_TRUE(hidden->Calls().isEmpty());
}
