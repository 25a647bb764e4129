#include "app/ProgForm.h"

#include "update/UpdateProgress.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

bool ShowProgress = false;
TProgForm* ProgForm = nullptr;

namespace {

const int ClientWidth = 490;
const int ClientHeight = 58;
const int ImageSize = 40;
const int Margin = 8;

// The engines' window: a TProgForm that lives as long as this object and is ProgForm meanwhile.
class TProgFormProgress final : public IUpdateProgress
{
public:
    TProgFormProgress() : FForm(std::make_unique<TProgForm>()) { ProgForm = FForm.get(); }
    ~TProgFormProgress() override
    {
        // A newer window may have taken the name over; only our own is cleared.
        if (ProgForm == FForm.get())
            ProgForm = nullptr;
    }
    TProgFormProgress(const TProgFormProgress&) = delete;
    TProgFormProgress& operator=(const TProgFormProgress&) = delete;

    void SetCaption(const QString& AValue) override { FForm->setWindowTitle(AValue); }
    void SetText(const QString& AValue) override { FForm->StatusLabel()->setText(AValue); }
    void SetMaximum(int AValue) override { FForm->ProgressBar()->setMaximum(AValue); }
    void SetStatus(const QString& AValue) override { FForm->SetStatus(AValue); }
    void Show() override
    {
        FForm->show();
        FForm->repaint();
        QCoreApplication::processEvents();
    }

private:
    std::unique_ptr<TProgForm> FForm;
};

class TProgFormProgressFactory final : public IUpdateProgressFactory
{
public:
    std::unique_ptr<IUpdateProgress> CreateProgress() override
    {
        if (!ShowProgress)
            return nullptr;
        return std::make_unique<TProgFormProgress>();
    }
};

} // namespace

TProgForm::TProgForm(QWidget* AOwner)
    : QWidget(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint),
      FImage1(new QLabel(this)), FStatusLabel(new QLabel(this)),
      FProgressBar(new QProgressBar(this))
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    setObjectName(QStringLiteral("ProgForm"));
    setWindowTitle(QStringLiteral("Подготовка к запуску ВИР2"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(14);
    setFont(font);

    FImage1->setObjectName(QStringLiteral("Image1"));
    FImage1->setFixedSize(ImageSize, ImageSize);
    FImage1->setPixmap(QPixmap(QStringLiteral(":/app/ProgForm.png")));

    FStatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    FStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long status text is cut off rather than widening the window.
    FStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    FStatusLabel->setMinimumWidth(0);

    FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    FProgressBar->setRange(0, 100);
    // A fresh QProgressBar reads one below its minimum until a value is set.
    FProgressBar->setValue(0);
    FProgressBar->setTextVisible(false);
    FProgressBar->setFixedHeight(17);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(4);
    right->addWidget(FStatusLabel, 1);
    right->addWidget(FProgressBar);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Margin, Margin - 1, Margin, Margin - 1);
    layout->setSpacing(Margin);
    layout->addWidget(FImage1, 0, Qt::AlignVCenter);
    layout->addLayout(right, 1);

    resize(ClientWidth, ClientHeight);
}

TProgForm::~TProgForm() = default;

void TProgForm::SetStatus(const QString& AValue)
{
    // The step of the platform's progress bar: past the maximum the bar starts over. A bar that
    // was reset (a new range that left its value outside) reads below its minimum.
    int position = qMax(FProgressBar->value(), FProgressBar->minimum()) + 1;
    if (position > FProgressBar->maximum())
        position = FProgressBar->minimum();
    FProgressBar->setValue(position);
    FStatusLabel->setText(AValue);
    QCoreApplication::processEvents();
}

void TProgForm::showEvent(QShowEvent* AEvent)
{
    QWidget::showEvent(AEvent);
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

std::shared_ptr<IUpdateProgressFactory> CreateProgFormFactory()
{
    return std::make_shared<TProgFormProgressFactory>();
}

void InstallProgFormFactory()
{
    SetUpdateProgressFactory(CreateProgFormFactory());
}
