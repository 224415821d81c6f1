#pragma once
// Sending the request on the port.
#include <array>
#include <cstdint>
#include <functional>

#include "scope/Protocol.h"

class SerialPort;

// The MPU starts its receive buffer over after this many sampling periods without a byte: a
// pause that long splits the request, and the MPU keeps streaming the old addresses.
constexpr int kDeviceSilencePeriods = 500;
// The shortest sampling period a given one is taken to be.
constexpr double kShortestPeriodSeconds = 1.0 / 110000.0;

struct RequestPacing {
  // The MPU's sampling period when known (0: not known, and the pauses are judged by the
  // fastest device's patience).
  double periodSeconds = 0;
  int maxAttempts = 3;
  // Called after an attempt whose pacing broke, before the next one: frames taken since the
  // first attempt's purge were for the old addresses.
  std::function<void()> rearm;
  // Called just before byte `byte` of attempt `attempt` (0-based) is written: a test's stand-in
  // for a busy machine that stalls the pacing.
  std::function<void(int attempt, std::size_t byte)> beforeByte;
};

struct RequestOutcome {
  int attempts = 0;
  // Every pause of the last attempt stayed well inside the MPU's patience: the request took.
  bool paced = true;
  double longestPauseMs = 0;  // of the last attempt
  double silenceLimitMs = 0;  // the MPU's patience the pauses were held against
};

// Writes the request for these addresses one byte at a time with 2 ms pauses, dropping what
// was received so far just before the last byte. Write results are not examined. An attempt
// whose pauses came near the MPU's patience (a busy machine delayed the pacing) is sent again
// after a silence that restarts the MPU's receiver: given up before its last byte when the
// period is known; completed when it is not (a slower MPU than the fastest took it whole, and
// takes the next attempt as well), with a silence longer than its longest pause, which every
// MPU that started over in it had less patience than. The last attempt is always completed,
// and the outcome says whether it was paced. Returns once the drop has been done (the reader
// took it, or there is none).
RequestOutcome SendScopeRequest(SerialPort& port, const std::array<std::uint32_t, kChannels>& addresses,
                                const std::array<bool, kChannels>& enabled, const RequestPacing& pacing = {});
