#pragma once

// The fixture of the server client's tests: a session over a TScriptedConnection, the program's
// dialogs as the user interaction, the waits between status polls recorded instead of slept, and
// the error handler registry emptied for the test and put back afterwards. Plus small helpers to
// answer the modal dialogs the client shows (message boxes by button caption, the system's dialogs
// by button object name).

#include "ScriptedConnection.h"
#include "app/DialogUserInteraction.h"
#include "common/HResult.h"
#include "server/NServer.h"
#include "server/NServerError.h"
#include "server/NServerJob.h"
#include "support/ModalDriver.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FSavedDefault = TNServerErrorHandlers::DefaultErrorHandler;
        TNServerErrorHandlers::DefaultErrorHandler = nullptr;
        ClearCodeHandlers();
        SetNServerJobSleeper([this](int AMilliseconds) {
            const std::lock_guard<std::mutex> guard(FSleepLock);
            FSleeps.push_back(AMilliseconds);
        });
        Server.Init(Conn);
    }

    void TearDown() override
    {
        // Background workers of a failed test must not outlive the session they refer to.
        (void)QTest::qWaitFor(
            [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 10000);
        SetNServerJobSleeper(nullptr);
        ClearCodeHandlers();
        TNServerErrorHandlers::DefaultErrorHandler = FSavedDefault;
    }

    static void ClearCodeHandlers()
    {
        TNServerErrorHandlers::UnregisterHandler(8);
        TNServerErrorHandlers::UnregisterHandler(static_cast<qint64>(E_ABORT));
    }

    std::vector<int> Sleeps()
    {
        const std::lock_guard<std::mutex> guard(FSleepLock);
        return FSleeps;
    }

    // Scripts and runs a password login of AUser with session number AID.
    void OpenSession(const QString& AUser = QStringLiteral("alice"), qint64 AID = 555)
    {
        Conn->Answer(QStringLiteral("check_sessions_count"),
                     QStringLiteral("<SESSIONPROVIDER session_already_exists=\"0\"/>"));
        Conn->Answer(QStringLiteral("login"),
                     QStringLiteral("<SESSIONPROVIDER SESSION_ID=\"%1\"/>").arg(AID));
        Server.Open(AUser, QStringLiteral("secret"), 1, 45000);
    }

    std::shared_ptr<TScriptedConnection> Conn = std::make_shared<TScriptedConnection>();
    TNServer Server;

private:
    TScopedUserInteraction FDialogs{std::make_shared<TDialogUserInteraction>()};
    TNServerResultHandlerProc FSavedDefault;
    std::mutex FSleepLock;
    std::vector<int> FSleeps;
};

// What a message box showed, read before it was answered.
struct TBoxSeen
{
    QString Text;
    QStringList Buttons;
};

// Answers a QMessageBox by the caption of a button; records its text and buttons.
inline std::function<void(QWidget*)> PressBoxButton(const QString& ACaption,
                                                    TBoxSeen* ASeen = nullptr)
{
    return [ACaption, ASeen](QWidget* AWindow) {
        auto* box = qobject_cast<QMessageBox*>(AWindow);
        ASSERT_NE(box, nullptr) << "not a message box: " << AWindow->metaObject()->className();
        if (ASeen) {
            ASeen->Text = box->text();
            for (const QAbstractButton* button : box->buttons())
                ASeen->Buttons << button->text();
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == ACaption) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << ACaption.toStdString();
    };
}

// Clicks the push button named AObjectName of the modal window.
inline std::function<void(QWidget*)> ClickNamedButton(const QString& AObjectName)
{
    return [AObjectName](QWidget* AWindow) {
        auto* button = AWindow->findChild<QPushButton*>(AObjectName);
        ASSERT_NE(button, nullptr) << "no button " << AObjectName.toStdString();
        ASSERT_TRUE(button->isVisible()) << AObjectName.toStdString() << " is hidden";
        button->click();
    };
}

// Waits, serving the event loop, until APredicate holds (at most 10 s).
template <typename TPredicate>
bool WaitUntil(TPredicate APredicate)
{
    return QTest::qWaitFor(APredicate, 10000);
}
