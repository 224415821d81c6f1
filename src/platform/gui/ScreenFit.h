#pragma once
// Keeps a top-level window on its screen's available area (the screen less the desktop's panels)
// at any scaling: at 200 % a 1920 x 1080 screen is 960 x 540, and a window larger than that
// would hide its menu bar or its status bar beyond the edges.
class QWidget;

// Shrinks the window (not below its minimum size) so that it and its frame fit the available
// area, and moves it back inside where it reaches over an edge.
void FitToScreen(QWidget& window);

class QScrollArea;
// `content` (a strip of controls of fixed height) in a scroll area that scrolls it sideways when
// the window is narrower than the controls need, rather than squeezing them or making the
// window wider than the screen. It is as tall as the strip, plus its scroll bar while shown.
QScrollArea* SideScrolling(QWidget* content, QWidget* parent);
