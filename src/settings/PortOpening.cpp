/*
 * Hands the open to OpenPortFor and, unless the caller asked for quiet, shows the failure's text
 * and detail before returning false.
 */
#include "settings/PortOpening.h"

#include "platform/Messages.h"

bool OpenPortOrTell(SerialPort& port, const SerialSettings& settings, OpenCaller caller, const std::string& device,
                    OpenFailureShown shown) {
  const PortOpenResult r = OpenPortFor(port, settings, caller, device);
  if (!r.ok() && shown == OpenFailureShown::kTell)
    ShowMessage(QString::fromStdString(r.failure.text), QString::fromStdString(r.failure.detail));
  return r.ok();
}
