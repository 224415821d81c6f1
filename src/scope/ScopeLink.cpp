#include "scope/ScopeLink.h"

#include <chrono>
#include <thread>

#include "serial/SerialPort.h"

void SendScopeRequest(SerialPort& port, const std::array<std::uint32_t, kChannels>& addresses,
                      const std::array<bool, kChannels>& enabled) {
  const ScopeRequest request = BuildScopeRequest(addresses, enabled);
  // One byte at a time with pauses, as the MPU's receive routine expects; a lost byte is caught
  // by its CRC test, so results are not examined. The MPU starts its buffer over after 500
  // silent sampling periods (4.5 ms at 110,000 frames/s), so a pause stretched by a busy
  // machine would split the request: the pacing runs on a thread of its own at the priority
  // the port's reader gets.
  std::thread pacer([&port, &request] {
    RaiseThreadPriority();
    for (std::size_t i = 0; i < request.size(); ++i) {
      // Frames streamed for the old addresses are dropped, so parsing starts with the request.
      // The drop comes just before the last byte: the MPU cannot switch before it has that byte,
      // so whatever came earlier is old, and no frame it sends for the new addresses is dropped
      // (after the last byte, a drop delayed by a busy machine would cost the run's first
      // frames). Only the receive side: dropping the output too could cut off request bytes the
      // device has not taken yet (a pseudo-terminal, a slow adapter).
      if (i + 1 == request.size()) port.PurgeInput();
      std::uint32_t written = 0;
      port.Write(&request[i], 1, &written);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  pacer.join();
}
