// The one open of the port for the windows (the run, a reconnect, the settings dialog's test, the
// assistant) on real pseudo-terminals and missing devices: the box each failure shows, a failure
// kept quiet when the caller tries again by itself, and nothing left open after a failure.
#include <gtest/gtest.h>

#include "serial/SerialPort.h"
#include "settings/PortOpening.h"
#include "support/MessageRecorder.h"
#include "support/PseudoTerminal.h"

TEST(PortOpening, EachFailureShowsItsStepTheDeviceAndTheReason) {
  MessageRecorder messages;
  PortsFolder ports;
  PseudoTerminal device, held;
  ASSERT_TRUE(device.ok() && held.ok());
  ASSERT_TRUE(ports.Link(3, device.slavePath()));
  ASSERT_TRUE(ports.Link(4, held.slavePath()));
  ASSERT_TRUE(ports.Link(7, ports.path() + "/no-such-device"));
  SerialPort other;  // another holder of COM4
  ASSERT_TRUE(other.Open(SerialSettings{4}).ok());

  const QString com3 = ports.path() + "/COM3", com4 = ports.path() + "/COM4", com7 = ports.path() + "/COM7";
  const auto on = [](int port, int baud = 9600) {
    SerialSettings s;
    s.port = port;
    s.baud = baud;
    return s;
  };
  const struct {
    const char* what;
    SerialSettings settings;
    OpenCaller caller;
    OpenFailureShown shown;
    bool opens;
    QString text;  // empty: no box
    QString detail;
  } cases[] = {
      {"a working port", on(3), OpenCaller::kScope, OpenFailureShown::kTell, true, {}, {}},
      {"no device for the number", on(13), OpenCaller::kAssistant, OpenFailureShown::kTell, false, "Open COM13 Err!",
       "COM13 resolves to no device: link one as ports/COM13 beside the program."},
      {"a link to nothing", on(7), OpenCaller::kSettingsDialog, OpenFailureShown::kTell, false, "Open COM7 Err!",
       "Device: " + com7 + "\nReason: No such file or directory"},
      {"held by another", on(4), OpenCaller::kScope, OpenFailureShown::kTell, false, "Open COM4 Err!",
       "Device: " + com4 + "\nReason: Device or resource busy: the port is open in another program"},
      {"a baud rate no port takes", on(3, 0), OpenCaller::kAssistant, OpenFailureShown::kTell, false,
       "Reset COM3 State Err!", "Device: " + com3 + "\nReason: Not supported by the port: baud rate 0"},
      {"a reconnect that tries again", on(7), OpenCaller::kScope, OpenFailureShown::kQuiet, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SerialPort port;
    ASSERT_TRUE(port.Open(on(3)).ok());  // what was open before
    messages.clear();
    EXPECT_EQ(OpenPortOrTell(port, c.settings, c.caller, {}, c.shown), c.opens);
    EXPECT_EQ(port.IsOpen(), c.opens);
    if (c.text.isEmpty()) {
      EXPECT_TRUE(messages.messages().empty());
      continue;
    }
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, c.text);
    EXPECT_EQ(messages.messages()[0].detail, c.detail);
    EXPECT_TRUE(messages.messages()[0].caption.isEmpty());
  }
}

// A device named instead of the number (a replugged board found where it came back) is what is
// opened, and what a failure names.
TEST(PortOpening, ANamedDeviceStandsForTheNumber) {
  MessageRecorder messages;
  PortsFolder ports;
  PseudoTerminal device;
  ASSERT_TRUE(device.ok());
  SerialPort port;
  EXPECT_TRUE(OpenPortOrTell(port, SerialSettings{13}, OpenCaller::kScope, device.slavePath().toStdString()));
  EXPECT_EQ(port.DevicePath(), device.slavePath().toStdString());
  EXPECT_FALSE(OpenPortOrTell(port, SerialSettings{13}, OpenCaller::kScope, "/dev/no-such-device"));
  EXPECT_FALSE(port.IsOpen());
  ASSERT_EQ(messages.texts(), QStringList{"Open COM13 Err!"});
  EXPECT_EQ(messages.messages()[0].detail, "Device: /dev/no-such-device\nReason: No such file or directory");
}
