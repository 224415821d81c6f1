#pragma once
// The communication settings dialog: edits gSerialSettings in place (every change takes effect
// at once), restores the defaults, and tests the settings by opening the port.
#include "platform/gui/DeferredDialog.h"

#include "serial/SerialPort.h"
#include "settings/SerialSetup.h"

class QComboBox;
class QPushButton;

// "COM3  (/dev/ttyUSB2, missing)": the port, the device it resolves to, and whether that exists.
QString ComPortEntryText(int port);

class TCommForm : public DeferredDialog {
  Q_OBJECT
 public:
  // The form's creation: builds CommStatusText; start-up then shows it in the main window.
  // The port is the program's one port (OK opens it with the new settings); it outlives the
  // dialog.
  TCommForm(SerialPort& port, SerialSetup& serial, QWidget* parent = nullptr, Controls controls = Controls::kNow);

  static constexpr int kPortEntries = 12;
  static constexpr int kResultOk = 1;
  static constexpr int kResultExit = 3;

  QComboBox* ComboBox1 = nullptr;  // port
  QComboBox* ComboBox2 = nullptr;  // baud
  QComboBox* ComboBox3 = nullptr;  // parity
  QComboBox* ComboBox4 = nullptr;  // data bits
  QComboBox* ComboBox5 = nullptr;  // stop bits
  QPushButton* BitBtn5 = nullptr;  // Default
  QPushButton* Button1 = nullptr;  // OK
  QPushButton* Exit = nullptr;

  void done(int result) override;

 public slots:
  void FormShow();
  void FormClose();
  void ComboBox1Change();
  void ComboBox2Change();
  void ComboBox2Exit();
  void ComboBox3Change();
  void ComboBox4Change();
  void ComboBox5Change();
  void BitBtn5Click();
  void Button1Click();
  void ExitClick();
  void TestOpenPort();

 protected:
  void CreateControls() override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RefreshPortEntries();
  SerialPort& port_;
  SerialSetup& serial_;
};

// The one instance, created at start-up.
extern TCommForm* CommForm;
