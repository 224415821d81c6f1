#pragma once
// The one seam through which the program tells the user something in a modal box.
// The windows install a QMessageBox-backed sink at start-up; tests install a recorder.
#include <QString>

struct UserMessage {
  QString text;     // the system's own fixed text, e.g. "Open COM7 Err!"
  QString caption;  // empty: the box shows the text alone
  QString detail;   // device path, the operating system's reason, ...
  bool okCancel = false;  // OK and Cancel buttons (the answer is never used)
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void Show(const UserMessage& message) = 0;
};

// Installs the sink used by ShowMessage (nullptr: messages go to stderr). Not owned.
void SetMessageSink(MessageSink* sink);
MessageSink* CurrentMessageSink();

// A box with the text alone (and, where there is one, the detailed text).
void ShowMessage(const QString& text, const QString& detail = {});
// A box with a caption and the buttons OK and Cancel; the answer is not used.
void ShowMessageOkCancel(const QString& text, const QString& caption, const QString& detail = {});
void ShowMessage(const UserMessage& message);
