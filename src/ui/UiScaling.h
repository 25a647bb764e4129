#pragma once

// Lengths of the windows' layouts are given for a design resolution and scaled to the logical
// dots per inch of the screen a window is on, as the platform's form scaling does.

class QWidget;

// AValue × APixelsPerInch / ADesignPixelsPerInch, rounded to the nearest integer (halves away
// from zero).
int ScaleLength(int AValue, int APixelsPerInch, int ADesignPixelsPerInch);

// The logical dots per inch of the screen AWidget is on (96 when there is no screen).
int WidgetPixelsPerInch(const QWidget* AWidget);

// ScaleLength(AValue, WidgetPixelsPerInch(AWidget), 96): a form's design length, laid out at
// 96 dots per inch, on AWidget's screen.
int DesignLength(const QWidget* AWidget, int AValue);
