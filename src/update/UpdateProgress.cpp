/*
 * Keeps the one process-wide progress factory, replaced through SetUpdateProgressFactory; each
 * run's window comes from whichever factory is installed when CreateUpdateProgress is called.
 */
#include "update/UpdateProgress.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace {

// Stands in until the user interface installs its window: no progress is shown.
class TNoUpdateProgressFactory final : public IUpdateProgressFactory
{
public:
    // Null tells the engines to run without a window.
    std::unique_ptr<IUpdateProgress> CreateProgress() override { return nullptr; }
};

std::shared_ptr<IUpdateProgressFactory>& InstalledFactory()
{
    // The factory is shared without a lock, so access is held to the application's thread once an
    // application object exists.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    // Built on first use, so the default factory is in place before any factory is installed.
    static std::shared_ptr<IUpdateProgressFactory> factory =
        std::make_shared<TNoUpdateProgressFactory>();
    return factory;
}

} // namespace

void SetUpdateProgressFactory(std::shared_ptr<IUpdateProgressFactory> AFactory)
{
    // A null argument puts the default back, which keeps the installed factory non-null.
    InstalledFactory() =
        AFactory ? std::move(AFactory) : std::make_shared<TNoUpdateProgressFactory>();
}

std::shared_ptr<IUpdateProgressFactory> GetUpdateProgressFactory()
{
    return InstalledFactory();
}

std::unique_ptr<IUpdateProgress> CreateUpdateProgress()
{
    return InstalledFactory()->CreateProgress();
}
