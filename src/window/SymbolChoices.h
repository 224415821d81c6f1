#pragma once
// trelvik.ini beside config.dat (TrelvikIniPath()): the firmware ELF the variables come from and
// the variable each channel was given by name. config.dat keeps its 136 bytes; newer settings live here.
#include <QString>
#include <array>

struct SymbolChoices {
  QString elfPath;
  std::array<QString, 4> names;  // empty: the channel's address was typed, or never chosen
};

SymbolChoices LoadSymbolChoices(const QString& path);
void SaveSymbolChoices(const QString& path, const SymbolChoices& choices);
// A variable's name cut to what a title box takes when typed: the trailing parts of the name
// that fit ("motor.speed" -> "speed"), or its first characters.
QString ShortTitle(const QString& name, int maxLength = 10);
