#pragma once
// Finding a device again after it went away during a run: the same name it was opened by (a
// ports/COMn link, whatever it points at now, or a device path), or the same USB adapter by
// its serial number under /dev/serial/by-id/ (a replugged adapter may come back under another
// ttyUSB number). On Windows the COM name is the identity and there is no by-id folder.
#include <string>

struct ReplugTarget {
  std::string opened;  // the path the port was opened by
  std::string byId;    // the by-id link that named the same device when it was opened, if any
};

// What to look for, taken while the device is still there.
ReplugTarget ReplugTargetFor(const std::string& opened, const std::string& byIdFolder = "/dev/serial/by-id");
// The path to open now, or empty while the device is not back. Cheap (a few stat calls): meant
// to be polled.
std::string ReturnedDevice(const ReplugTarget& target);
