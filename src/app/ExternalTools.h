#pragma once
// Starting the desktop's calculator or text editor from the Tools menu.
class QWidget;

enum class DesktopTool { kCalculator, kTextEditor };

// Starts the first program of a fixed list that is installed and returns when it has ended;
// the windows keep painting and the timers keep running meanwhile. When none is installed or
// it cannot be started, tells the user and returns false. Nothing outside the fixed list of
// program names ever runs.
bool RunDesktopTool(DesktopTool which, QWidget* parent);
