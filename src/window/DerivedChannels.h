#pragma once
// Derived channels as trelvik.ini keeps them beside config.dat (whose 136 bytes stay as they
// are): up to four expressions over the channels, each with the unit its values are in. Texts
// are kept as typed, valid or not, so that an expression being written survives a restart; a
// missing or damaged file gives none.
#include <QString>
#include <vector>

struct DerivedChannel {
  QString expression;
  QString unit;
  bool operator==(const DerivedChannel&) const = default;
};

inline constexpr int kMaxDerivedChannels = 4;

// The derived channels kept in order, empty expressions left out.
std::vector<DerivedChannel> LoadDerivedChannels(const QString& path);
// Replaces those kept (the first kMaxDerivedChannels of `derived`); false when the file could
// not be written.
bool SaveDerivedChannels(const QString& path, const std::vector<DerivedChannel>& derived);
