#pragma once
// The scope's way of opening a port, for tests of the port alone: the open sequence, and on a
// failure its message (through the one wording) to whatever message sink is installed.
#include "platform/Messages.h"
#include "serial/ComPort.h"

inline bool OpenReporting(PortHandle& port, const SerialSettings& settings) {
  const OpenOutcome r = OpenComPortSequence(port, settings);
  if (!r.ok()) {
    const OpenFailureTexts t = DescribeOpenFailure(r, settings.port, OpenCaller::kScope);
    ShowMessage(QString::fromStdString(t.text), QString::fromStdString(t.detail));
  }
  return r.ok();
}
