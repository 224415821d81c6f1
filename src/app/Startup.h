#pragma once
// Start-up: the application object, the windows in their order, the message loop, and the
// top-level handler that shows any escaping exception.
#include <QStringList>

int RunTrelvik(int argc, char** argv);

class TForm1;
// Opens in the main window the capture or recording named in `arguments` (the program's, Qt's
// own options taken out): the first that is not an option.
void OpenNamedFile(TForm1& form, const QStringList& arguments);

// Creates the five windows in their order (main window, settings dialog, About box, protocol
// window, serial assistant), shows the settings in the main window's status bar and wires the
// others to its menus. Shows nothing. Needs a QApplication.
void CreateWindows();
// Deletes the windows in the reverse order and clears their globals; safe after a partial start.
void DestroyWindows();
