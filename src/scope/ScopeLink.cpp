#include "scope/ScopeLink.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "serial/SerialPort.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBytePause = std::chrono::milliseconds(2);
// A pause longer than this share of the MPU's patience counts as broken: the MPU's own clock
// and ours need not agree to the microsecond.
constexpr double kPatienceShare = 0.8;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The MPU's patience: 500 of its periods. Without a known period (Channel Units, --period-us) the
// fastest device's: a request judged by no patience at all went out split on a busy machine and
// the run plotted the old addresses in silence. (A rate measured from the stream while the
// request goes out is only as good as the reader is punctual, and a busy machine is when it is not.)
double SilenceLimitMs(double period) {
  return std::max(period, kShortestPeriodSeconds) * kDeviceSilencePeriods * 1000.0;
}

bool Stretched(double pauseMs, double limitMs) { return limitMs > 0 && pauseMs > kPatienceShare * limitMs; }

// How long the MPU's old frames may keep coming after the 2 ms pause that follows the last
// byte: the frame on the line and two in its transmit buffer, at the line's speed (10 bits a
// byte), with a margin for the way through the drivers.
double StaleFramesMs(std::int32_t baud) {
  constexpr double kMarginMs = 2.0;
  return baud > 0 ? kMarginMs + 3.0 * double(kFrameSize) * 10.0 * 1000.0 / double(baud) : kMarginMs;
}

}  // namespace

RequestOutcome SendScopeRequest(SerialPort& port, const std::array<std::uint32_t, kChannels>& addresses,
                                const std::array<bool, kChannels>& enabled, const RequestPacing& pacing) {
  const ScopeRequest request = BuildScopeRequest(addresses, enabled);
  RequestOutcome outcome;
  std::uint64_t purge = 0;
  // The pacing runs on a thread of its own at the priority the port's reader gets. Nothing in
  // it waits for another thread: the drop before the last byte is only asked for, and the
  // reader does it in its own time (frames it reads meanwhile belong to the old addresses).
  std::thread pacer([&] {
    RaiseThreadPriority();
    // Without an open port nothing goes out, so nothing can be stretched.
    const int attempts = port.IsOpen() ? std::max(1, pacing.maxAttempts) : 1;
    const bool periodKnown = pacing.periodSeconds > 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      const bool last = attempt + 1 == attempts;
      outcome.attempts = attempt + 1;
      const auto start = Clock::now();
      auto previous = start;
      double longest = 0;
      bool broken = false;
      for (std::size_t i = 0; i < request.size(); ++i) {
        if (pacing.beforeByte) pacing.beforeByte(attempt, i);
        if (i + 1 == request.size()) {
          const auto now = Clock::now();
          outcome.silenceLimitMs = SilenceLimitMs(pacing.periodSeconds);
          broken = Stretched(std::max(longest, Ms(now - previous)), outcome.silenceLimitMs);
          // Without its last byte the MPU starts over after its silence: nothing was asked.
          // (Only an MPU of known patience: a slower one than the fastest may be taking it.)
          if (broken && !last && periodKnown) break;
        }
        std::uint32_t written = 0;
        port.Write(&request[i], 1, &written);
        const auto now = Clock::now();
        if (i > 0) longest = std::max(longest, Ms(now - previous));
        previous = now;
        std::this_thread::sleep_for(kBytePause);
      }
      outcome.longestPauseMs = longest;
      broken = broken || Stretched(longest, outcome.silenceLimitMs);
      outcome.paced = !broken;
      if (!broken || last) {
        // Frames streamed for the old addresses are dropped, so parsing starts with the
        // request. The MPU switches only once it has the last byte, and the frames it made
        // before (the one on the line, the ones in its transmit buffer) still come after it:
        // the drop waits for them. The run then starts with the new addresses; frames of
        // theirs that came during the wait are not taken.
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(StaleFramesMs(port.Baud())));
        purge = port.RequestInputPurge();
        break;
      }
      if (pacing.rearm) pacing.rearm();
      // Silence long enough for the MPU's receiver to start over, whatever it holds.
      const double silenceMs = 1.5 * (periodKnown ? outcome.silenceLimitMs : std::max(outcome.silenceLimitMs, longest)) + 2.0;
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(silenceMs));
    }
  });
  pacer.join();
  // Waiting here is outside the pacing: the request is complete.
  port.WaitInputPurged(purge);
  return outcome;
}
