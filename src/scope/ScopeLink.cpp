#include "scope/ScopeLink.h"

#include <chrono>
#include <thread>

#include "serial/SerialPort.h"

void SendScopeRequest(SerialPort& port, const std::array<std::uint32_t, kChannels>& addresses,
                      const std::array<bool, kChannels>& enabled) {
  const ScopeRequest request = BuildScopeRequest(addresses, enabled);
  // One byte at a time with pauses, as the MPU's receive routine expects; a lost byte is caught
  // by its CRC test, so results are not examined.
  for (std::uint8_t b : request) {
    std::uint32_t written = 0;
    port.Write(&b, 1, &written);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Frames streamed for the old addresses are dropped, so parsing starts after the request.
  // Only the receive side: dropping the output too could cut off the request's last bytes
  // where the device has not taken them yet (a pseudo-terminal, a slow adapter).
  port.PurgeInput();
}
