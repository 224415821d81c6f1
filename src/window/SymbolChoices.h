#pragma once
// trelvik.ini beside config.dat (TrelvikIniPath()): the firmware ELF the variables come from and
// the variable each channel was given by name. config.dat keeps its 136 bytes; newer settings live here.
#include <QString>
#include <array>
#include <optional>

#include "symbols/Composition.h"

struct SymbolChoices {
  QString elfPath;
  std::array<QString, 4> names;  // empty: the channel's address was typed, or never chosen
  // How a chosen variable is made of its channel's word, where it is not that word as it is: on
  // the first channel of a pair (a 32-bit or float variable, whose other half the next channel
  // reads), or on the channel of a byte or bit-field. Kept so that the values are composed from
  // the start, before the firmware's file is read again.
  std::array<std::optional<symbols::Composition>, 4> reads;
};

SymbolChoices LoadSymbolChoices(const QString& path);
void SaveSymbolChoices(const QString& path, const SymbolChoices& choices);
// A variable's name cut to what a title box takes when typed: the trailing parts of the name
// that fit ("motor.speed" -> "speed"), or its first characters.
QString ShortTitle(const QString& name, int maxLength = 10);
