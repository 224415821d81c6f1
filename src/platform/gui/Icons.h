#pragma once
// The program's own pictures: tool bar, menus, About box and the application icon.
#include <QIcon>
#include <QString>

// The picture ":/icons/<name>.svg" as an icon with crisp pixmaps at the sizes the windows use
// and an explicit greyed variant for disabled buttons and menu entries. A null icon when there
// is no picture of that name.
QIcon TrelvikIcon(const QString& name);
