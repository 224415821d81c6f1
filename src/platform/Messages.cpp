/*
 * Sends user messages to the one installed sink, or to stderr without one; the text overloads just
 * fill in a UserMessage.
 */
#include "platform/Messages.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<MessageSink*> gSink{nullptr};
}

void SetMessageSink(MessageSink* sink) { gSink.store(sink); }
MessageSink* CurrentMessageSink() { return gSink.load(); }

void ShowMessage(const UserMessage& message) {
  // Loaded once, so a concurrent SetMessageSink cannot make the pointer null between test and
  // call.
  if (MessageSink* sink = gSink.load()) {
    sink->Show(message);
    return;
  }
  std::fprintf(stderr, "%s%s%s\n", qPrintable(message.text), message.detail.isEmpty() ? "" : ": ",
               qPrintable(message.detail));
}

void ShowMessage(const QString& text, const QString& detail) {
  ShowMessage(UserMessage{text, {}, detail, false});
}

void ShowMessageOkCancel(const QString& text, const QString& caption, const QString& detail) {
  ShowMessage(UserMessage{text, caption, detail, true});
}
