#pragma once
// Sending the request on the shared port.
#include <array>
#include <cstdint>

#include "scope/Protocol.h"

// Writes the request for these addresses and switches to ComPortHandle one byte at a time
// with 2 ms pauses, then drops what was received so far. Write results are not examined.
void SendScopeRequest(const std::array<std::uint32_t, kChannels>& addresses,
                      const std::array<bool, kChannels>& enabled);
