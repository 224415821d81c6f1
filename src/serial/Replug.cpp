/*
 * Pairs an opened device path with the folder link that resolves to the same file, then later
 * returns whichever of the two exists, the link first.
 */
#include "serial/Replug.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

ReplugTarget ReplugTargetFor(const std::string& opened, const std::string& byIdFolder) {
  ReplugTarget t;
  t.opened = opened;
  std::error_code ec;
  const fs::path device = fs::canonical(opened, ec);
  if (ec) return t;
  for (fs::directory_iterator it(byIdFolder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which ends the loop: a link that does not resolve skips only its own
    // entry.
    std::error_code linkEc;
    if (fs::canonical(it->path(), linkEc) == device && !linkEc) {
      t.byId = it->path().string();
      break;
    }
  }
  return t;
}

std::string ReturnedDevice(const ReplugTarget& target) {
  // exists() follows links: a link whose device is gone does not count.
  std::error_code ec;
  if (!target.byId.empty() && fs::exists(target.byId, ec)) return target.byId;
  if (!target.opened.empty() && fs::exists(target.opened, ec)) return target.opened;
  return {};
}
