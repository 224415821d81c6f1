#pragma once
// The serial parameters every port open uses. The field order is the order of config.dat.
#include <cstdint>

struct SerialSettings {
  std::int32_t port = 1;       // n of COMn
  std::int32_t baud = 9600;    // bits per second
  std::int32_t dataBits = 8;   // 7 or 8
  std::int32_t parity = 0;     // 0 none, 1 odd, 2 even
  std::int32_t stopBits = 0;   // 0 one, 1 one and a half, 2 two
  friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};
