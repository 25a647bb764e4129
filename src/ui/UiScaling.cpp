/*
 * Scales design lengths with integer arithmetic, rounding halves away from zero.
 */
#include "ui/UiScaling.h"

#include <QScreen>
#include <QWidget>

int ScaleLength(int AValue, int APixelsPerInch, int ADesignPixelsPerInch)
{
    const long long product = static_cast<long long>(AValue) * APixelsPerInch;
    const long long half = ADesignPixelsPerInch / 2;
    // 1 at 144 dpi is 1.5 and gives 2; −1 gives −2, its mirror.
    const long long rounded = product >= 0 ? (product + half) / ADesignPixelsPerInch
                                           : -((-product + half) / ADesignPixelsPerInch);
    return static_cast<int>(rounded);
}

int WidgetPixelsPerInch(const QWidget* AWidget)
{
    const QScreen* screen = AWidget ? AWidget->screen() : nullptr;
    if (!screen)
        return 96;
    const int dpi = qRound(screen->logicalDotsPerInchY());
    // A non-positive reading also falls back to 96.
    return dpi > 0 ? dpi : 96;
}

int DesignLength(const QWidget* AWidget, int AValue)
{
    return ScaleLength(AValue, WidgetPixelsPerInch(AWidget), 96);
}
