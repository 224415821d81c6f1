// The open failures' wording, shared by every backend.
#include <gtest/gtest.h>

#include "serial/ComPort.h"

// Every window's open failure comes from one wording: the step's text (or the assistant's own
// for a failure of no step), with the device and the system's reason as the detail.
TEST(OpenFailure, OneWordingForEveryWindow) {
  const OpenOutcome busy{OpenStep::kOpen, "/dev/ttyUSB0", "Device or resource busy"};
  const OpenOutcome nothing{OpenStep::kOpen, "", "COM13 is not linked"};
  const OpenOutcome other{OpenStep::kOther, "", "out of memory"};
  const struct {
    OpenOutcome outcome;
    int port;
    OpenCaller caller;
    std::string text;
    std::string detail;
  } cases[] = {
      {busy, 1, OpenCaller::kScope, "Open COM1 Err!", "Device: /dev/ttyUSB0\nReason: Device or resource busy"},
      {{OpenStep::kPurge, "/dev/ttyS0", "I/O error"}, 9, OpenCaller::kSettingsDialog, "Purge COM9 Err!",
       "Device: /dev/ttyS0\nReason: I/O error"},
      {{OpenStep::kGetState, "/dev/ttyACM0", ""}, 5, OpenCaller::kAssistant, "Get Initial COM5 State Err!",
       "Device: /dev/ttyACM0"},
      {{OpenStep::kSetState, "/dev/ttyUSB1", "baud rate 0"}, 2, OpenCaller::kScope, "Reset COM2 State Err!",
       "Device: /dev/ttyUSB1\nReason: baud rate 0"},
      {nothing, 13, OpenCaller::kAssistant, "Open COM13 Err!",
       "COM13 resolves to no device: link one as ports/COM13 beside the program."},
      {other, 3, OpenCaller::kAssistant, "Cann't open port!", "out of memory"},
      {other, 3, OpenCaller::kSettingsDialog, "Open COM3 Err!", "out of memory"},
      {other, 3, OpenCaller::kScope, "Open COM3 Err!", "out of memory"},
      {OpenOutcome{}, 1, OpenCaller::kScope, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const OpenFailureTexts t = DescribeOpenFailure(c.outcome, c.port, c.caller);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.detail, c.detail);
  }
}
