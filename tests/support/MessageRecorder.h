/*
 * Keeps a copy of each message so a test can read them back later, with one mutex guarding the
 * list against messages that arrive from another thread.
 */
#pragma once
// Installs itself as the message sink for its lifetime and records every message.
#include <QStringList>
#include <mutex>
#include <vector>

#include "platform/Messages.h"

class MessageRecorder : public MessageSink {
 public:
  MessageRecorder() : previous_(CurrentMessageSink()) { SetMessageSink(this); }
  // Puts back the sink found at construction, so nested recorders must end in reverse order.
  ~MessageRecorder() override { SetMessageSink(previous_); }
  void Show(const UserMessage& m) override {
    std::lock_guard lock(mu_);
    messages_.push_back(m);
  }
  std::vector<UserMessage> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  QStringList texts() const {
    std::lock_guard lock(mu_);
    QStringList out;
    for (const auto& m : messages_) out << m.text;
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    messages_.clear();
  }

 private:
  MessageSink* previous_;
  mutable std::mutex mu_;
  std::vector<UserMessage> messages_;
};
