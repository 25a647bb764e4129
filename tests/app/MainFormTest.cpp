// The update settings window on the offscreen platform: its controls, the settings it loads and
// stores, the rules of "OK", and the connection that the remote kind makes before the update.

#include "app/MainForm.h"

#include "ControlServer.h"
#include "app/RunUpdate.h"
#include "app/StartConnection.h"
#include "common/NError.h"
#include "runtime/AppGlobals.h"
#include "runtime/RunReport.h"
#include "server/ConnectionSettings.h"
#include "server/NServer.h"
#include "server/NServerTask.h"
#include "support/BootLogCapture.h"
#include "support/ModalDriver.h"
#include "support/TempFolder.h"
#include "support/TestEnvironment.h"
#include "update/UpdaterParams.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// Two optional components and the updater's own, so that the count of checked items is the
// test's to set.
const QString OptionalResources =
    QStringLiteral("<RESOURCELIST><RESOURCE>"
                   "<RESOURCE NAME=\"INI\" CAPTION=\"Настройки\" REQUIRED=\"0\"/>"
                   "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Программа обновления\"/>"
                   "<RESOURCE NAME=\"HELP\" CAPTION=\"Справка\"/>"
                   "</RESOURCE></RESOURCELIST>");

// Required and optional components, the updater's own among the required ones.
const QString MixedResources =
    QStringLiteral("<RESOURCELIST><RESOURCE>"
                   "<RESOURCE NAME=\"INI\" CAPTION=\"Настройки соединения\" REQUIRED=\"0\"/>"
                   "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Программа обновления\" REQUIRED=\"1\"/>"
                   "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\"/>"
                   "<RESOURCE NAME=\"updater\" CAPTION=\"Другой ресурс\" REQUIRED=\"1\"/>"
                   "<RESOURCE NAME=\"HELP\" CAPTION=\"Справка\" REQUIRED=\"yes\"/>"
                   "</RESOURCE></RESOURCELIST>");

// Each test gets a temporary configuration folder with its own user folder and settings key, and a
// fresh parameters object holding MixedResources. Tests that need a reference server start it
// through StartServer, which ties its life to the fixture.
class MainFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The environment points the user folder into FConfig and the settings under a key of its
        // own, so settings a form stores reach no other test and come back through
        // TUpdaterParams::Init.
        FEnvironment.emplace(FConfig.PathOf(QStringLiteral("user")),
                             QStringLiteral("\\Software\\Dravik\\ClientUpdater\\FormTest\\"));
        // Init comes before SetResData, which acts on the UpdaterParams object Init has just
        // replaced.
        TUpdaterParams::Init();
        // Tests that need only optional components replace this with OptionalResources before they
        // make a form.
        UpdaterParams->SetResData(MixedResources);
    }

    void TearDown() override
    {
        // The session first: its connections would keep the server's stop waiting.
        GlobalServer()->Done();
        FServer.reset();
        // The environment goes after the server, and ResetConnectionParams drops the connection
        // settings UseServer loaded, so the next test starts without them.
        FEnvironment.reset();
        ResetConnectionParams();
    }

    // A form whose "OK" records the update runs instead of running them.
    std::unique_ptr<TMainForm> MakeForm()
    {
        // Every form the tests make comes from here, so no test runs a real update.
        auto form = std::make_unique<TMainForm>();
        // AInteractive is recorded so a test can compare FRuns with the runs it expects, for
        // example {true} after one press of OK.
        form->SetRunUpdateProc([this](bool AInteractive) {
            FRuns.push_back(AInteractive);
            // FDuringRun runs inside the update call, so a test can look at the window while the
            // run is in progress, act on it, or throw to make the run fail.
            if (FDuringRun)
                FDuringRun();
        });
        return form;
    }

    // Runs the application's message loop with AAction as its first event; true when the loop
    // ended by itself (a time-out that ends it anyway only keeps a failing test from hanging).
    static bool LoopEndsAfter(const std::function<void()>& AAction)
    {
        bool timedOut = false;
        // The safety timer quits the loop after ten seconds, and timedOut then turns the result
        // false.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [&timedOut] {
            timedOut = true;
            QCoreApplication::quit();
        });
        safety.start(10000);
        // A zero timer fires only once exec has started, so AAction runs inside the loop it is
        // meant to end.
        QTimer::singleShot(0, AAction);
        QApplication::exec();
        return !timedOut;
    }

    template <class T>
    static T* Child(const TMainForm& AForm, const char* AName)
    {
        // findChild looks a control up by its object name; a missing one makes the test fail with
        // that name printed.
        T* child = AForm.findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(child, nullptr) << AName;
        return child;
    }

    static QStringList Captions(const TMainForm& AForm)
    {
        // The item texts in list order, so tests can compare the whole list with one expected
        // list.
        QStringList captions;
        const auto* list = Child<QListWidget>(AForm, "lstList");
        for (int i = 0; i < list->count(); ++i)
            captions.append(list->item(i)->text());
        return captions;
    }

    // Starts the reference server (see StartControlServer) for this test.
    const TInProcessRefServer& StartServer(const QByteArray& AResources = {},
                                           const QByteArray& AExtra = {})
    {
        // FServer owns the server so that TearDown stops it; the reference returned is valid until
        // the next StartServer or TearDown.
        FServer = StartControlServer(AResources, AExtra);
        return *FServer;
    }

    // The settings file of the client, pointing at AServer.
    void UseServer(const TRefServerHarness& AServer)
    {
        // IniFileName is pointed at the file just written, and ResetConnectionParams drops the
        // settings already loaded so that the new file is the one read.
        IniFileName = FConfig.WriteFile(QStringLiteral("Vyr2Clnt.ini"), ClientIniFor(AServer));
        ResetConnectionParams();
        // The null pointer is cast so that the overload of Init taking a TMemIniFile pointer is
        // the one chosen.
        GlobalServer()->Init(static_cast<const TMemIniFile*>(nullptr));
    }

    // Points the client at a reference server that is stopped at once and returns the error the
    // connection then raises (empty if it raised none).
    QString UseStoppedServer()
    {
        StartServer();
        UseServer(*FServer);
        // The server is stopped only after the client has been pointed at its port, so the open
        // below finds nothing listening there.
        FServer->Stop();
        try {
            GlobalServer()->OpenNoBody();
        } catch (const Exception& E) {
            // GetErrorMessage gives the text meant for the user; the failure tests compare the
            // boxes with it.
            return GetErrorMessage(E);
        }
        return QString();
    }

    TempFolder FConfig;
    std::optional<TTestEnvironment> FEnvironment;
    BootLogCapture FBootLog;
    std::unique_ptr<TInProcessRefServer> FServer;
    // One entry per update run the form started, holding the value of AInteractive.
    std::vector<bool> FRuns;
    std::function<void()> FDuringRun;
};

// Checks the object names other tests look controls up by, the Russian texts the user sees, and
// which button is the default.
TEST_F(MainFormTest, ControlsCarryTheirNamesAndTexts)
{
    const auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Обновление клиентской части"));
    EXPECT_EQ(Child<QGroupBox>(*form, "grpType")->title(), QStringLiteral("Тип обновления"));
    EXPECT_EQ(Child<QRadioButton>(*form, "cmbShare")->text(), QStringLiteral("Общая папка"));
    EXPECT_EQ(Child<QLabel>(*form, "lblPath")->text(), QStringLiteral("Полный путь"));
    EXPECT_EQ(Child<QRadioButton>(*form, "cmbCORBA")->text(),
              QStringLiteral("Удаленное соединение"));
    EXPECT_EQ(Child<QRadioButton>(*form, "cmbExPathes")->text(),
              QStringLiteral("Расширенный список"));
    EXPECT_EQ(Child<QLabel>(*form, "lblExPathes")->text(), QStringLiteral("Список путей"));
    EXPECT_EQ(Child<QGroupBox>(*form, "grpList")->title(), QStringLiteral("Компоненты"));
    EXPECT_EQ(Child<QPushButton>(*form, "btnOK")->text(), QStringLiteral("OK"));
    EXPECT_TRUE(Child<QPushButton>(*form, "btnOK")->isDefault());
    EXPECT_EQ(Child<QPushButton>(*form, "btnCancel")->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(Child<QAction>(*form, "OkAction")->toolTip(), QStringLiteral("Принять изменения"));
    EXPECT_EQ(Child<QAction>(*form, "CancelAction")->text(), QStringLiteral("Отмена"));
    // Only the existence of aclProperty is checked, as a plain QObject.
    EXPECT_NE(Child<QObject>(*form, "aclProperty"), nullptr);
    // The labels put the focus on their edits.
    EXPECT_EQ(Child<QLabel>(*form, "lblPath")->buddy(), Child<QLineEdit>(*form, "edtPath"));
    EXPECT_EQ(Child<QLabel>(*form, "lblExPathes")->buddy(), Child<QLineEdit>(*form, "edtExPathes"));
}

// Example: a stored kind of 3 with TakedServer true and a server kind of 4 checks cmbExPathes.
// With TakedServer false it checks nothing, and a stored kind of 1 wins over any server kind.
TEST_F(MainFormTest, LoadSettingsChecksTheButtonOfTheEffectiveKind)
{
    struct TCase
    {
        const char* Name;
        int UpdateKind;
        bool TakedServer;
        int ServerUpdateKind;
        // With a null Checked all three buttons must be unchecked.
        const char* Checked; // null: none
    };
    const TCase cases[] = {
        {"shared folder", 1, false, 1, "cmbShare"},
        {"remote connection", 2, false, 1, "cmbCORBA"},
        {"extended list", 4, false, 1, "cmbExPathes"},
        {"none chosen", 0, false, 1, nullptr},
        {"server decides, not resolved", 3, false, 4, nullptr},
        {"server decides: extended list", 3, true, 4, "cmbExPathes"},
        {"server decides: remote connection", 3, true, 2, "cmbCORBA"},
        {"the user's choice beats the server's", 1, true, 2, "cmbShare"},
        {"an unknown kind", 7, false, 1, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The registry's numbers, an unknown one included.
        UpdaterParams->Set_UpdateKind(static_cast<TUpdateKind>(c.UpdateKind));
        UpdaterParams->SetServerUpdateKind(static_cast<TUpdateKind>(c.ServerUpdateKind));
        UpdaterParams->SetTakedServer(c.TakedServer);
        // Both paths are set in every case; the edits below must show them whatever kind is
        // checked.
        UpdaterParams->SetPath(QStringLiteral("\\\\srv\\ClientUpdater"));
        UpdaterParams->SetExPathes(QStringLiteral("/mnt/a;\"/mnt/b c\""));
        const auto form = MakeForm();
        // A button is expected checked exactly when its name equals Checked; qstrcmp runs only
        // when Checked is not null.
        for (const char* name : {"cmbShare", "cmbCORBA", "cmbExPathes"})
            EXPECT_EQ(Child<QRadioButton>(*form, name)->isChecked(),
                      c.Checked && qstrcmp(c.Checked, name) == 0)
                << name;
        EXPECT_EQ(Child<QLineEdit>(*form, "edtPath")->text(),
                  QStringLiteral("\\\\srv\\ClientUpdater"));
        EXPECT_EQ(Child<QLineEdit>(*form, "edtExPathes")->text(),
                  QStringLiteral("/mnt/a;\"/mnt/b c\""));
    }
}

// With MixedResources the form leaves out "UPDATER" and keeps the other four resources in document
// order.
TEST_F(MainFormTest, ComponentListLeavesOutTheUpdaterAndLocksRequiredItems)
{
    const auto form = MakeForm();
    // "UPDATER" is left out exactly: another letter case is another resource.
    EXPECT_EQ(Captions(*form),
              (QStringList{QStringLiteral("Настройки соединения"),
                           QStringLiteral("Клиентское приложение"), QStringLiteral("Другой ресурс"),
                           QStringLiteral("Справка")}));
    const auto* list = Child<QListWidget>(*form, "lstList");
    struct TItem
    {
        bool Checked;
        bool Enabled;
    };
    // Only REQUIRED="1" makes an item required.
    const TItem expected[] = {{false, true}, {true, false}, {true, false}, {false, true}};
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(list->item(i)->text().toStdString());
        EXPECT_EQ(list->item(i)->checkState() == Qt::Checked, expected[i].Checked);
        EXPECT_EQ(list->item(i)->flags().testFlag(Qt::ItemIsEnabled), expected[i].Enabled);
        EXPECT_TRUE(list->item(i)->flags().testFlag(Qt::ItemIsUserCheckable));
    }
    // Two, because the locked required items count as checked; the two optional ones are
    // unchecked.
    EXPECT_EQ(form->CountChecked(), 2);
}

// OK needs a kind, at least one checked component, and the edit of its own kind filled in; the
// remote kind needs no edit at all.
TEST_F(MainFormTest, OkFollowsTheKindThePathsAndTheCheckedComponents)
{
    // In this description UPDATER is left out and neither other item says REQUIRED="1", so the
    // list has two items and none of them is checked to begin with.
    UpdaterParams->SetResData(OptionalResources);
    struct TCase
    {
        const char* Name;
        const char* Kind; // the radio button to click; null: none
        const char* Path;
        const char* ExPathes;
        int Checked; // optional components to check
        bool OkEnabled;
    };
    const TCase cases[] = {
        {"nothing checked, remote", "cmbCORBA", "", "", 0, false},
        {"nothing checked, share with a path", "cmbShare", "x", "", 0, false},
        {"nothing checked, list with paths", "cmbExPathes", "", "a;b", 0, false},
        {"share without a path", "cmbShare", "", "a", 1, false},
        {"share with a path", "cmbShare", "x", "", 1, true},
        {"remote needs no path", "cmbCORBA", "", "", 1, true},
        {"list without paths", "cmbExPathes", "x", "", 1, false},
        {"list with paths", "cmbExPathes", "", "a;b", 1, true},
        {"no kind chosen", nullptr, "x", "a;b", 2, false},
        {"two components, remote", "cmbCORBA", "", "", 2, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The stored kind is reset in each case, so no button is checked until the case clicks
        // one; "no kind chosen" relies on that.
        UpdaterParams->Set_UpdateKind(TUpdateKind::AsServerSays);
        const auto form = MakeForm();
        auto* list = Child<QListWidget>(*form, "lstList");
        ASSERT_EQ(list->count(), 2);
        if (c.Kind)
            Child<QRadioButton>(*form, c.Kind)->click();
        Child<QLineEdit>(*form, "edtPath")->setText(QString::fromUtf8(c.Path));
        Child<QLineEdit>(*form, "edtExPathes")->setText(QString::fromUtf8(c.ExPathes));
        // Checks the first c.Checked items; a case with 2 checks both optional items.
        for (int i = 0; i < c.Checked; ++i)
            list->item(i)->setCheckState(Qt::Checked);
        EXPECT_EQ(form->CountChecked(), c.Checked);
        EXPECT_EQ(Child<QAction>(*form, "OkAction")->isEnabled(), c.OkEnabled);
        // The button and the action must agree in every case.
        EXPECT_EQ(Child<QPushButton>(*form, "btnOK")->isEnabled(), c.OkEnabled);

        // The edits (and their labels) are open exactly for their own kind.
        const bool share = c.Kind && qstrcmp(c.Kind, "cmbShare") == 0;
        const bool exPathes = c.Kind && qstrcmp(c.Kind, "cmbExPathes") == 0;
        EXPECT_EQ(Child<QLineEdit>(*form, "edtPath")->isEnabled(), share);
        EXPECT_EQ(Child<QLabel>(*form, "lblPath")->isEnabled(), share);
        EXPECT_EQ(Child<QLineEdit>(*form, "edtExPathes")->isEnabled(), exPathes);
        EXPECT_EQ(Child<QLabel>(*form, "lblExPathes")->isEnabled(), exPathes);
    }
}

TEST_F(MainFormTest, TypingAPathAndUncheckingTheLastComponentSwitchOk)
{
    UpdaterParams->SetResData(OptionalResources);
    // The shared folder kind with an empty path, so OK stays off here even with a component
    // checked.
    UpdaterParams->Set_UpdateKind(TUpdateKind::Share);
    UpdaterParams->SetPath(QString());
    const auto form = MakeForm();
    auto* ok = Child<QPushButton>(*form, "btnOK");
    auto* list = Child<QListWidget>(*form, "lstList");
    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_FALSE(ok->isEnabled());
    // Typing one character is enough to turn OK on; no other event is needed.
    QTest::keyClicks(Child<QLineEdit>(*form, "edtPath"), QStringLiteral("x"));
    EXPECT_TRUE(ok->isEnabled());
    // Unchecking the only checked item brings the count back to zero and turns OK off again.
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form->CountChecked(), 0);
    EXPECT_FALSE(ok->isEnabled());
    // A change of the text is no toggle.
    list->item(0)->setText(QStringLiteral("Новое имя"));
    EXPECT_EQ(form->CountChecked(), 0);
}

// The description is read as the parameters give it: one that does not parse shows the parser's
// own message, as any error of the window's creation, and writes nothing to the boot log.
TEST_F(MainFormTest, UnreadableDescriptionIsShownAndLeavesAnEmptyList)
{
    const struct
    {
        const char* Name;
        QString Description;
    } cases[] = {
        {"unclosed element", QStringLiteral("<RESOURCELIST><RESOURCE>")},
        {"no element at all", QStringLiteral("not a description")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UpdaterParams->Set_UpdateKind(TUpdateKind::Server);
        UpdaterParams->SetResData(c.Description);
        QString expected;
        try {
            TXMLNode parsed;
            UpdaterParams->GetResData(parsed);
            ADD_FAILURE() << "the description parses";
        } catch (const Exception& E) {
            expected = E.Message();
        }
        QString boxText;
        // The driver hands the callback each window shown while a modal loop runs and closes it;
        // ActionRan tells whether any window came.
        TModalDriver driver([&boxText](QWidget* AWindow) {
            if (auto* box = qobject_cast<QMessageBox*>(AWindow)) {
                boxText = box->text();
                EXPECT_EQ(box->icon(), QMessageBox::Critical);
            }
            AWindow->close();
        });
        // The error box appears while the form is being built, so the driver has already run when
        // MakeForm returns.
        const auto form = MakeForm();
        EXPECT_TRUE(driver.ActionRan());
        EXPECT_EQ(boxText, expected);
        EXPECT_FALSE(boxText.startsWith(QStringLiteral("Error loading XML"))) << "not re-wrapped";
        EXPECT_TRUE(Captions(*form).isEmpty());
        // The Server kind still checks cmbCORBA, and OK is off because the empty list has nothing
        // checked.
        EXPECT_TRUE(Child<QRadioButton>(*form, "cmbCORBA")->isChecked());
        EXPECT_FALSE(Child<QPushButton>(*form, "btnOK")->isEnabled());
        EXPECT_EQ(FBootLog.Lines(), QStringList());
    }
}

// OK stores the kind and both paths before the update runs, and a fresh parameters object and a
// fresh window read them back.
TEST_F(MainFormTest, OkStoresTheSettingsAndTheyComeBack)
{
    struct TCase
    {
        const char* Name;
        const char* Kind;
        TUpdateKind Stored;
    };
    const TCase cases[] = {
        {"shared folder", "cmbShare", TUpdateKind::Share},
        {"extended list", "cmbExPathes", TUpdateKind::ExPathes},
        // No button checked stores None, which replaces "the server decides" for good.
        {"no kind", nullptr, TUpdateKind::None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UpdaterParams->Set_UpdateKind(TUpdateKind::AsServerSays);
        FRuns.clear();
        {
            const auto form = MakeForm();
            form->show();
            if (c.Kind)
                Child<QRadioButton>(*form, c.Kind)->click();
            Child<QLineEdit>(*form, "edtPath")->setText(QStringLiteral("/srv/share"));
            // Both edits are filled in every case: the kind stored does not decide which path is
            // kept.
            Child<QLineEdit>(*form, "edtExPathes")->setText(QStringLiteral("/a;\"/b c\""));
            // A direct call still starts a run in the "no kind" case, where the button is off,
            // because FRuns is expected to be {true} in every case.
            form->OkActionExecute();
            EXPECT_EQ(FRuns, std::vector<bool>{true});
        }
        // From the registry, through a fresh parameters object and a fresh window.
        TUpdaterParams::Init();
        // The fresh object needs the description again before a form can be made from it.
        UpdaterParams->SetResData(MixedResources);
        EXPECT_EQ(UpdaterParams->Get_UpdateKind(), c.Stored);
        EXPECT_EQ(UpdaterParams->Path(), QStringLiteral("/srv/share"));
        EXPECT_EQ(UpdaterParams->ExPathes(), QStringLiteral("/a;\"/b c\""));
        const auto form = MakeForm();
        // In the "no kind" case which button shows is not checked.
        if (c.Kind) {
            EXPECT_TRUE(Child<QRadioButton>(*form, c.Kind)->isChecked());
        }
        EXPECT_EQ(Child<QLineEdit>(*form, "edtPath")->text(), QStringLiteral("/srv/share"));
        EXPECT_EQ(Child<QLineEdit>(*form, "edtExPathes")->text(), QStringLiteral("/a;\"/b c\""));
    }
}

TEST_F(MainFormTest, SuccessfulUpdateClosesTheWindowAndEndsTheLoop)
{
    UpdaterParams->Set_UpdateKind(TUpdateKind::Share);
    UpdaterParams->SetPath(QStringLiteral("/srv/share"));
    const auto form = MakeForm();
    form->show();
    // The loop ends only if the successful run hides the window, which ends the application loop.
    EXPECT_TRUE(LoopEndsAfter(
        [&form] { QTest::mouseClick(Child<QPushButton>(*form, "btnOK"), Qt::LeftButton); }));
    EXPECT_EQ(FRuns, std::vector<bool>{true});
    EXPECT_FALSE(form->isVisible());
    // The busy cursor must be gone once the run is over.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(MainFormTest, FailedUpdateKeepsTheWindowOpenForAnotherTry)
{
    UpdaterParams->Set_UpdateKind(TUpdateKind::Share);
    UpdaterParams->SetPath(QStringLiteral("/srv/share"));
    const auto form = MakeForm();
    form->show();
    // The run throws as a failing update would.
    FDuringRun = [] { throw ENError(QStringLiteral("Источник недоступен"), -1); };
    auto* ok = Child<QPushButton>(*form, "btnOK");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(FRuns.size(), 1u);
    EXPECT_TRUE(form->isVisible());
    // The window stays open and OK comes back on, so the user can try again.
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // RunUpdate has logged and shown the error already: the window adds nothing.
    EXPECT_TRUE(FBootLog.Lines().isEmpty());

    FDuringRun = nullptr;
    // The same button, without the failure, now runs and closes the window.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(FRuns.size(), 2u);
    EXPECT_FALSE(form->isVisible());
}

// While a run is in progress OK is off and the wait cursor is up, and every other way of pressing
// OK is ignored.
TEST_F(MainFormTest, OkPressedAgainDuringTheUpdateStartsNothing)
{
    UpdaterParams->Set_UpdateKind(TUpdateKind::Share);
    UpdaterParams->SetPath(QStringLiteral("/srv/share"));
    const auto form = MakeForm();
    form->show();
    auto* ok = Child<QPushButton>(*form, "btnOK");
    bool disabledDuringRun = false;
    bool busyCursorDuringRun = false;
    // Each of these routes starts a run on its own when no run is in progress; none may start a
    // second one here.
    FDuringRun = [&] {
        disabledDuringRun = !ok->isEnabled();
        const QCursor* cursor = QGuiApplication::overrideCursor();
        busyCursorDuringRun = cursor && cursor->shape() == Qt::WaitCursor;
        // What the user may do while the update processes window messages.
        Child<QLineEdit>(*form, "edtPath")->setText(QStringLiteral("/srv/other"));
        QTest::mouseClick(ok, Qt::LeftButton);
        QTest::keyClick(form.get(), Qt::Key_Return);
        form->OkActionExecute();
        QApplication::processEvents();
    };
    QTest::mouseClick(ok, Qt::LeftButton);
    // A count of one shows that the click, the Return key, the direct call and the pending events
    // inside the run started nothing.
    EXPECT_EQ(FRuns.size(), 1u);
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_TRUE(busyCursorDuringRun);
}

TEST_F(MainFormTest, CancelClosesWithoutAnUpdate)
{
    // Cancel is tried once by the button and once by Escape, each with a fresh window.
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Escape" : "button");
        UpdaterParams->Set_UpdateKind(TUpdateKind::Server);
        const auto form = MakeForm();
        form->show();
        EXPECT_TRUE(LoopEndsAfter([&form, byKey] {
            if (byKey)
                QTest::keyClick(form.get(), Qt::Key_Escape);
            else
                QTest::mouseClick(Child<QPushButton>(*form, "btnCancel"), Qt::LeftButton);
        }));
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(FRuns.empty());
        // Cancel stores nothing: the kind set before the window opened is still there.
        EXPECT_EQ(UpdaterParams->Get_UpdateKind(), TUpdateKind::Server);
    }
}

// With the remote kind and no open session, OK logs in and loads the update parameters before the
// run starts.
TEST_F(MainFormTest, RemoteKindConnectsBeforeTheUpdateWhenTheSessionIsNotActive)
{
    const TInProcessRefServer& server = StartServer();
    UseServer(server);
    UpdaterParams->Set_UpdateKind(TUpdateKind::Server);
    ASSERT_FALSE(GlobalServer()->Active());
    const auto form = MakeForm();
    form->show();
    bool activeDuringRun = false;
    int loginsBeforeRun = -1;
    int paramsBeforeRun = -1;
    FDuringRun = [&] {
        activeDuringRun = GlobalServer()->Active();
        // The server's task counts are read inside the run, so they show what happened before it.
        loginsBeforeRun = server.TaskCount(LoginTask);
        paramsBeforeRun = server.TaskCount(ParamsTask);
    };
    QTest::mouseClick(Child<QPushButton>(*form, "btnOK"), Qt::LeftButton);
    ASSERT_EQ(FRuns.size(), 1u);
    EXPECT_TRUE(activeDuringRun);
    EXPECT_EQ(loginsBeforeRun, 1);
    EXPECT_EQ(paramsBeforeRun, 1);
    EXPECT_FALSE(form->isVisible());
}

// When the session is already open, OK starts the run without another login or another parameter
// request.
TEST_F(MainFormTest, RemoteKindWithAnActiveSessionDoesNotConnectAgain)
{
    const TInProcessRefServer& server = StartServer();
    UseServer(server);
    GlobalServer()->OpenNoBody();
    // The counts after the first open are the baseline that pressing OK must not change.
    const int logins = server.TaskCount(LoginTask);
    const int params = server.TaskCount(ParamsTask);
    UpdaterParams->Set_UpdateKind(TUpdateKind::Server);
    const auto form = MakeForm();
    form->show();
    QTest::mouseClick(Child<QPushButton>(*form, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(FRuns.size(), 1u);
    EXPECT_EQ(server.TaskCount(LoginTask), logins);
    EXPECT_EQ(server.TaskCount(ParamsTask), params);
}

// The shared folder kind never opens a session: the session stays inactive and the server logs
// nothing.
TEST_F(MainFormTest, OtherKindsDoNotConnect)
{
    const TInProcessRefServer& server = StartServer();
    UseServer(server);
    UpdaterParams->Set_UpdateKind(TUpdateKind::Share);
    UpdaterParams->SetPath(QStringLiteral("/srv/share"));
    const auto form = MakeForm();
    form->show();
    QTest::mouseClick(Child<QPushButton>(*form, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(FRuns.size(), 1u);
    EXPECT_FALSE(GlobalServer()->Active());
    EXPECT_TRUE(server.LogLines().isEmpty());
}

// When the connection fails, a critical box shows the step that failed and the connection's error,
// and no run starts.
TEST_F(MainFormTest, ConnectionFailureIsShownAndTheWindowStaysOpen)
{
    struct TCase
    {
        const char* Name;
        QString ConnectionIni;
        QString Text;
    };
    const TCase cases[] = {
        {"application server", QString(),
         QStringLiteral("Не удалось подключиться к серверу приложения. ")},
        {"update server", QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n"),
         QStringLiteral("Не удалось подключиться к серверу обновлений.")},
    };
    // The message for the user of the error the connection raises, never the server document
    // it was built from.
    const QString error = UseStoppedServer();
    ASSERT_TRUE(error.startsWith(QStringLiteral("Нет соединения с сервером приложений.")))
        << error.toStdString();

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UpdaterParams->Set_UpdateKind(TUpdateKind::AsServerSays);
        // The connection settings in the parameters decide which message appears: without them it
        // is the application server's, with a [SERVER] section and no [HTTP] one it is the update
        // server's.
        UpdaterParams->SetConnectionIni(c.ConnectionIni);
        const auto form = MakeForm();
        form->show();
        // Clicking cmbCORBA switches the AsServerSays kind to the remote one that is stored below.
        Child<QRadioButton>(*form, "cmbCORBA")->click();
        QString boxText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        TModalDriver driver([&](QWidget* AWindow) {
            if (auto* box = qobject_cast<QMessageBox*>(AWindow)) {
                boxText = box->text();
                icon = box->icon();
            }
            AWindow->close();
        });
        QTest::mouseClick(Child<QPushButton>(*form, "btnOK"), Qt::LeftButton);
        EXPECT_TRUE(driver.ActionRan());
        // Example: "Не удалось подключиться к серверу приложения. " + "\r\r" + the error; the
        // update server's message has no space after its full stop.
        EXPECT_EQ(boxText, c.Text + QStringLiteral("\r\r") + error);
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_TRUE(FRuns.empty());
        EXPECT_TRUE(form->isVisible());
        // After the box the window stays usable for another try, and the busy cursor is gone.
        EXPECT_TRUE(Child<QPushButton>(*form, "btnOK")->isEnabled());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // The settings were stored before the attempt.
        EXPECT_EQ(UpdaterParams->Get_UpdateKind(), TUpdateKind::Server);
    }
}

// The reference server is set up to answer the login with a fault carrying code 77 and a message.
TEST_F(MainFormTest, FailureOfTheConnectedServerIsShownWithItsMessage)
{
    // The server answers the login with an error of its own.
    const TInProcessRefServer& server =
        StartServer({}, "[task SESSIONPROVIDER.login]\nfault=error\nfault_code=77\n"
                        "fault_message=Сервер остановлен на обслуживание\n");
    UseServer(server);
    UpdaterParams->Set_UpdateKind(TUpdateKind::Server);
    const auto form = MakeForm();
    form->show();
    QString boxText;
    TModalDriver driver([&boxText](QWidget* AWindow) {
        if (auto* box = qobject_cast<QMessageBox*>(AWindow))
            boxText = box->text();
        AWindow->close();
    });
    QTest::mouseClick(Child<QPushButton>(*form, "btnOK"), Qt::LeftButton);
    // Only the start of the box and the server's message are checked; any other text around them
    // is left open.
    EXPECT_TRUE(
        boxText.startsWith(QStringLiteral("Не удалось подключиться к серверу приложения. \r\r")))
        << boxText.toStdString();
    EXPECT_TRUE(boxText.contains(QStringLiteral("Сервер остановлен на обслуживание")))
        << boxText.toStdString();
    EXPECT_TRUE(FRuns.empty());
    // A refused login leaves no open session behind.
    EXPECT_FALSE(GlobalServer()->Active());
}

// The connection step of the start-up shares the window's set-up: parameters and a server.
using StartConnectionTest = MainFormTest;

TEST_F(StartConnectionTest, ConnectsAndLoadsTheParametersWithoutABox)
{
    // The server hands out update_type=4 with two paths, so the loaded kind should be the extended
    // list.
    const TInProcessRefServer& server = StartServer("update_type=4\npathes_list=/mnt/a;/mnt/b\n");
    UseServer(server);
    // The driver closes any window that appears; ActionRan below proves that none appeared.
    TModalDriver driver([](QWidget* AWindow) { AWindow->close(); }, 100);
    EXPECT_TRUE(ConnectAndLoadParams());
    EXPECT_FALSE(driver.ActionRan());
    EXPECT_TRUE(GlobalServer()->Active());
    EXPECT_EQ(UpdaterParams->UpdateKind(), TUpdateKind::ExPathes);
    EXPECT_EQ(UpdaterParams->ExPathes(), QStringLiteral("/mnt/a;/mnt/b"));
}

// A failed start-up connection shows the user's message, writes one line to the boot log and marks
// the run report.
TEST_F(StartConnectionTest, FailureIsShownAndLeavesTheSessionInactive)
{
    const QString error = UseStoppedServer();
    ASSERT_FALSE(error.isEmpty());

    QString boxText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    TModalDriver driver([&](QWidget* AWindow) {
        if (auto* box = qobject_cast<QMessageBox*>(AWindow)) {
            boxText = box->text();
            icon = box->icon();
        }
        AWindow->close();
    });
    // The report is cleared before the call and again after the checks, so no other test sees this
    // outcome.
    RunReport() = TRunReport();
    EXPECT_FALSE(ConnectAndLoadParams());
    // The user's message in the box and the log line, never the server document.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Нет соединения с сервером приложений.")))
        << error.toStdString();
    // At start-up the box has no space before "\r\r", while the log line has one before the error.
    EXPECT_EQ(boxText, QStringLiteral("Не удалось подключиться к серверу приложения.\r\r") + error);
    EXPECT_EQ(
        FBootLog.Lines(),
        QStringList{QStringLiteral("Не удалось подключиться к серверу приложения. ") + error});
    EXPECT_EQ(RunReport().Outcome, TRunOutcome::ServerUnreachable);
    EXPECT_EQ(RunReport().Error, error);
    RunReport() = TRunReport();
    EXPECT_EQ(icon, QMessageBox::Critical);
    // The server object stays initialized after the failure; only the session is inactive.
    EXPECT_TRUE(GlobalServer()->Initialized());
    EXPECT_FALSE(GlobalServer()->Active());
}

TEST_F(MainFormTest, WindowWithoutParametersCannotBeMade)
{
    // Without a parameters object the form cannot be built; SetUp makes a new one for the next
    // test.
    UpdaterParams.reset();
    EXPECT_THROW(TMainForm(), Exception);
}

} // namespace
