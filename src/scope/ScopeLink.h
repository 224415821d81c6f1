#pragma once
// Sending the request on the port.
#include <array>
#include <cstdint>

#include "scope/Protocol.h"

class SerialPort;

// Writes the request for these addresses one byte at a time with 2 ms pauses, dropping what
// was received so far just before the last byte. Write results are not examined.
void SendScopeRequest(SerialPort& port, const std::array<std::uint32_t, kChannels>& addresses,
                      const std::array<bool, kChannels>& enabled);
