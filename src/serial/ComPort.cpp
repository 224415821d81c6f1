/*
 * Holds what both backends share: locked reads of a port's state, the settings check and the
 * wording of a failed open. Each backend's open calls UnsupportedSetting after reading the line
 * state and before changing it, and turns a non-empty answer into a kSetState failure.
 * DescribeOpenFailure turns an OpenOutcome into texts, taking the headline from OpenFailureText.
 */
#include "serial/ComPort.h"

#include "serial/PortAccess.h"

PortHandle::~PortHandle() { CloseComPort(*this); }

NativePort PortHandle::NativeHandle() const {
  std::lock_guard lock(mu_);
  return native_;
}

bool PortHandle::IsOpen() const {
  std::lock_guard lock(mu_);
  return native_ != kNoPort;
}

std::string PortHandle::DevicePath() const {
  std::lock_guard lock(mu_);
  // Copied under the lock, because a close on another thread clears the string.
  return device_;
}

bool PortHandle::DeviceLost() const {
  std::lock_guard lock(mu_);
  return lost_;
}

std::string UnsupportedSetting(const SerialSettings& s) {
  const auto n = [](int v) { return std::to_string(v); };
  if (s.baud <= 0) return "baud rate " + n(s.baud);
  if (s.dataBits != 7 && s.dataBits != 8) return n(s.dataBits) + " data bits";
  if (s.parity < 0 || s.parity > 2) return "parity code " + n(s.parity);
  // Code 1 is refused whatever the data bits; codes 0 and 2, one and two stop bits, pass.
  if (s.stopBits == 1) return "1.5 stop bits with " + n(s.dataBits) + " data bits";
  if (s.stopBits != 0 && s.stopBits != 2) return "stop-bit code " + n(s.stopBits);
  return {};
}

OpenFailureTexts DescribeOpenFailure(const OpenOutcome& outcome, int port, OpenCaller caller) {
  if (outcome.ok()) return {};
  OpenFailureTexts t;
  OpenStep step = outcome.failed;
  if (step == OpenStep::kOther) {
    if (caller == OpenCaller::kAssistant) {
      t.text = "Cann't open port!";
    } else {
      step = OpenStep::kOpen;  // the scope and the dialog have no text of their own for it
    }
  }
  if (t.text.empty()) t.text = OpenFailureText(step, port);
  const std::string com = "COM" + std::to_string(port);
  // Tests outcome.failed, since step may have become kOpen above: a kOther outcome with no device
  // shows only its reason, not the advice to link one.
  if (outcome.device.empty() && outcome.failed != OpenStep::kOther) {
    t.detail = com + " resolves to no device: link one as ports/" + com + " beside the program.";
  } else if (outcome.device.empty()) {
    t.detail = outcome.reason;
  } else {
    t.detail = "Device: " + outcome.device;
    if (!outcome.reason.empty()) t.detail += "\nReason: " + outcome.reason;
  }
  return t;
}

std::string OpenFailureText(OpenStep step, int port) {
  const std::string n = std::to_string(port);
  switch (step) {
    case OpenStep::kOpen: return "Open COM" + n + " Err!";
    case OpenStep::kPurge: return "Purge COM" + n + " Err!";
    case OpenStep::kGetState: return "Get Initial COM" + n + " State Err!";
    case OpenStep::kSetState: return "Reset COM" + n + " State Err!";
    case OpenStep::kOk:
    case OpenStep::kOther: break;
  }
  return {};
}
