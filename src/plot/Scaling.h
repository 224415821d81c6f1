#pragma once
// What a channel's 16-bit words mean: signed or unsigned, then a fixed-point format (Q m.n) or a
// gain and offset, and a unit. The store, the capture files and Hex mode keep the raw word; every
// display of a value goes through here. Each form is linear in the word read as signed or
// unsigned, which is what lets the statistics work on raw sums.
#include <QString>
#include <cstdint>

namespace plot {

struct ChannelScaling {
  enum class Form { kRaw, kFixedPoint, kGainOffset };
  // Gains and offsets beyond this are refused: a value's text stays within a CSV row's room.
  static constexpr double kLimit = 1e30;
  bool isUnsigned = false;
  Form form = Form::kRaw;
  int fractionBits = 0;  // Q m.n: n, 0..16 (m is what is left of the 16 bits)
  double gain = 1;
  double offset = 0;
  QString unit;
  bool operator==(const ChannelScaling&) const = default;

  // Plain signed counts with no unit: the values shown as they always were.
  bool IsIdentity() const;
  // value = Gain() * word + Offset(), the word read as signed or unsigned.
  double Gain() const;
  double Offset() const;
  // The word read as this channel reads it: unsigned maps -1 to 65535.
  double Word(double raw) const;
  // A chart value (the raw word, or a point between two) in the channel's units.
  double Value(double raw) const;
  // The Q format's name: "Q15", "Q1.14", "UQ8.8" (integer bits exclude the sign bit).
  QString FormatName() const;
  // A value with its unit, enough digits for the scale's resolution ("1.25 A", "-3").
  QString Text(double value) const;
  // A distance between two values (no offset) with the unit.
  QString DistanceText(double rawDistance) const;
};

// The number of fractional digits a value needs to show one step of `resolution`.
int DecimalsFor(double resolution);

}  // namespace plot
