/*
 * Tests for the progress window TProgForm. They check its fixed look: title, size, font, and
 * dialog flags with no system menu, close or min/max buttons. They check the named child widgets
 * and their layout, that the window is centred, and how SetStatus steps the bar. The
 * ProgFormFactoryTest cases cover the path CreateProgFormFactory → CreateUpdateProgress. That path
 * is gated by the global ShowProgress, and the global ProgForm pointer follows the newest live
 * window. The ProgressWindows helper counts forms among the top-level widgets, so hidden windows
 * are counted too.
 */
#include "app/ProgForm.h"

#include "update/UpdateProgress.h"

#include "support/RecordingUpdateProgress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Lists every TProgForm among the application's top-level widgets, shown or not; qobject_cast
// skips any other widget kind.
QList<TProgForm*> ProgressWindows()
{
    QList<TProgForm*> result;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TProgForm*>(widget))
            result.append(form);
    return result;
}

TEST(ProgFormTest, LayoutAndTexts)
{
    TProgForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Подготовка к запуску ВИР2"));
    EXPECT_EQ(form.size(), QSize(490, 58));
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pixelSize(), 14);
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // WindowType_Mask strips the hint bits, so only the window type itself is compared with
    // Qt::Dialog.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));

    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("Image1")), form.Image1());
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("StatusLabel")), form.StatusLabel());
    EXPECT_EQ(form.findChild<QProgressBar*>(QStringLiteral("ProgressBar")), form.ProgressBar());
    EXPECT_EQ(form.ProgressBar()->minimum(), 0);
    EXPECT_EQ(form.ProgressBar()->maximum(), 100);
    EXPECT_EQ(form.ProgressBar()->value(), 0);
    EXPECT_EQ(form.StatusLabel()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // The pixmap is loaded when the form is constructed, so it is already set before show().
    EXPECT_FALSE(form.Image1()->pixmap().isNull()) << "the picture is compiled in";
    EXPECT_EQ(form.Image1()->pixmap().size(), QSize(40, 40));

    form.show();
    // Child geometry is only settled once the window is exposed, so the layout checks come after
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect image = form.Image1()->geometry();
    const QRect label = form.StatusLabel()->geometry();
    const QRect bar = form.ProgressBar()->geometry();
    EXPECT_EQ(image.size(), QSize(40, 40));
    EXPECT_LT(image.right(), label.left()) << "the picture is at the left";
    EXPECT_LT(label.bottom(), bar.top()) << "the bar is below the label";
    EXPECT_EQ(label.left(), bar.left());
    EXPECT_TRUE(form.rect().contains(bar)) << "the bar fits the window";

    // Widening by 700 − 490 = 210 pixels must move both right edges by the full 210, so the label
    // and bar take all the extra width; processEvents lets the layout apply the resize first.
    form.resize(700, 58);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.StatusLabel()->geometry().right() - label.right(), 210)
        << "the label stretches with the window";
    EXPECT_EQ(form.ProgressBar()->geometry().right() - bar.right(), 210);
}

TEST(ProgFormTest, ShownCentredOnTheScreen)
{
    TProgForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QPoint centre = form.screen()->availableGeometry().center();
    // A tolerance of 1 allows for rounding when halving odd sizes during centring.
    EXPECT_LE((form.frameGeometry().center() - centre).manhattanLength(), 1);
}

TEST(ProgFormTest, SetStatusStepsTheBarAndShowsTheText)
{
    TProgForm form;
    form.SetStatus(QStringLiteral("Копируется файл: a.dll"));
    form.SetStatus(QStringLiteral("Копируется файл: b.dll"));
    // Each SetStatus steps the bar by one from its initial 0: 0 → 1 → 2.
    EXPECT_EQ(form.ProgressBar()->value(), 2);
    EXPECT_EQ(form.StatusLabel()->text(), QStringLiteral("Копируется файл: b.dll"));

    // Past the maximum the bar starts over at its minimum.
    form.ProgressBar()->setMaximum(3);
    std::vector<int> positions;
    for (int i = 0; i < 3; ++i) {
        form.SetStatus(QString::number(i));
        positions.push_back(form.ProgressBar()->value());
    }
    // Starting at 2 with maximum 3: the first step reaches 3, the next goes past the maximum and
    // lands on the minimum 0, and the third gives 1.
    EXPECT_EQ(positions, (std::vector<int>{3, 0, 1}));

    // A new range below the position resets the bar; the next step is the first.
    form.ProgressBar()->setMaximum(0);
    form.ProgressBar()->setMaximum(5);
    form.SetStatus(QStringLiteral("x"));
    EXPECT_EQ(form.ProgressBar()->value(), 1);
}

TEST(ProgFormTest, ALongStatusDoesNotWidenTheWindow)
{
    TProgForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The status is over 300 characters, yet the window must keep its 490×58 size; the label's
    // text must not push the window wider.
    form.SetStatus(QStringLiteral("Копируется файл: ") + QString(300, QLatin1Char('x')));
    EXPECT_EQ(form.size(), QSize(490, 58));
}

// Tests here change the global ShowProgress; the member initializer saves it before each test body
// and the destructor puts it back.
class ProgFormFactoryTest : public ::testing::Test
{
protected:
    ~ProgFormFactoryTest() override { ShowProgress = FSavedShowProgress; }

private:
    bool FSavedShowProgress = ShowProgress;
};

TEST_F(ProgFormFactoryTest, NoWindowWhileProgressIsOff)
{
    ShowProgress = false;
    // The guard keeps the factory installed for this scope; with ShowProgress off, the factory
    // yields no progress object and no window.
    const TUpdateProgressGuard guard(CreateProgFormFactory());
    EXPECT_EQ(CreateUpdateProgress(), nullptr);
    EXPECT_EQ(ProgForm, nullptr);
    EXPECT_TRUE(ProgressWindows().isEmpty());
}

TEST_F(ProgFormFactoryTest, TheEnginesWindowIsProgFormWhileItLives)
{
    ShowProgress = true;
    const TUpdateProgressGuard guard(CreateProgFormFactory());
    std::unique_ptr<IUpdateProgress> progress = CreateUpdateProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(ProgForm, nullptr);
    EXPECT_EQ(ProgressWindows(), QList<TProgForm*>{ProgForm});
    // The engine's progress window is created hidden and appears only on progress->Show().
    EXPECT_FALSE(ProgForm->isVisible()) << "hidden until the engine shows it";

    progress->SetCaption(QStringLiteral("Обновление файлов программы"));
    progress->SetText(QStringLiteral("Процесс обновления.."));
    progress->SetMaximum(4);
    progress->Show();
    EXPECT_TRUE(ProgForm->isVisible());
    EXPECT_EQ(ProgForm->windowTitle(), QStringLiteral("Обновление файлов программы"));
    EXPECT_EQ(ProgForm->StatusLabel()->text(), QStringLiteral("Процесс обновления.."));
    // SetText only replaces the label; SetStatus both replaces it and steps the bar.
    EXPECT_EQ(ProgForm->ProgressBar()->value(), 0) << "SetText does not step";
    progress->SetStatus(QStringLiteral("Удаляется файл: old.dll"));
    EXPECT_EQ(ProgForm->ProgressBar()->maximum(), 4);
    EXPECT_EQ(ProgForm->ProgressBar()->value(), 1);
    EXPECT_EQ(ProgForm->StatusLabel()->text(), QStringLiteral("Удаляется файл: old.dll"));

    // A second window (an engine inside an engine) takes the name; the first one's end keeps it.
    std::unique_ptr<IUpdateProgress> second = CreateUpdateProgress();
    TProgForm* secondForm = ProgForm;
    EXPECT_EQ(ProgressWindows().size(), 2);
    // Freeing the older progress leaves ProgForm pointing at the newer window; only freeing the
    // window ProgForm names clears it.
    progress.reset();
    EXPECT_EQ(ProgForm, secondForm);
    second.reset();
    EXPECT_EQ(ProgForm, nullptr);
    EXPECT_TRUE(ProgressWindows().isEmpty()) << "freeing the progress frees its window";
}

} // namespace
