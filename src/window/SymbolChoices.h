#pragma once
// trelvik.ini beside config.dat: the firmware ELF the variables come from and the variable each
// channel was given by name. config.dat keeps its 136 bytes; newer settings live here.
#include <QString>
#include <array>

struct SymbolChoices {
  QString elfPath;
  std::array<QString, 4> names;  // empty: the channel's address was typed, or never chosen
};

// Beside SettingsFilePath(), so it falls back to the per-user folder with it. The one path of
// trelvik.ini: the unit settings (UnitSettings.h) share the file.
QString SymbolChoicesPath();
SymbolChoices LoadSymbolChoices(const QString& path);
void SaveSymbolChoices(const QString& path, const SymbolChoices& choices);
// A variable's name cut to what a title box takes when typed: the trailing parts of the name
// that fit ("motor.speed" -> "speed"), or its first characters.
QString ShortTitle(const QString& name, int maxLength = 10);
