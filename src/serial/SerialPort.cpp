#include "serial/SerialPort.h"

#include <algorithm>
#include <exception>

// The parts of the port's reader that are the same on every platform; the wait for data is in
// SerialPortPosix.cpp and SerialPortWin.cpp.

PortOpenResult OpenPortFor(SerialPort& port, const SerialSettings& settings, OpenCaller caller,
                           const std::string& device) {
  PortOpenResult r;
  try {
    r.outcome = port.Open(settings, device);
  } catch (const std::exception& e) {
    r.outcome.failed = OpenStep::kOther;
    r.outcome.reason = e.what();
  }
  if (r.ok()) return r;
  // Whatever step failed (or threw), nothing is left half open.
  port.Close();
  r.failure = DescribeOpenFailure(r.outcome, settings.port, caller);
  return r;
}

OpenOutcome SerialPort::Open(const SerialSettings& settings, const std::string& device) {
  StopReader();
  OpenOutcome outcome = OpenComPortSequence(handle_, settings, device);
  if (outcome.ok()) baud_.store(settings.baud, std::memory_order_relaxed);
  if (outcome.ok()) StartReader();
  return outcome;
}

void SerialPort::Close() {
  StopReader();
  CloseComPort(handle_);
}

void SerialPort::Subscribe(PortSubscriber* s) {
  std::lock_guard lock(subscribersMu_);
  if (std::find(subscribers_.begin(), subscribers_.end(), s) == subscribers_.end()) subscribers_.push_back(s);
}

void SerialPort::Unsubscribe(PortSubscriber* s) {
  std::lock_guard lock(subscribersMu_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), s), subscribers_.end());
}

std::uint64_t SerialPort::RequestInputPurge() {
  if (!reader_.joinable()) {
    directPurgeResult_ = PurgeComPortInput(handle_);
    return 0;
  }
  std::uint64_t ticket;
  {
    std::lock_guard lock(purgeMu_);
    ticket = ++purgeRequested_;
  }
  Wake();
  return ticket;
}

bool SerialPort::WaitInputPurged(std::uint64_t ticket) {
  if (ticket == 0) return directPurgeResult_;
  std::unique_lock lock(purgeMu_);
  purgeCv_.wait(lock, [&] { return purgeDone_ >= ticket || !reader_.joinable(); });
  return purgeDone_ >= ticket && purgeResult_;
}

void SerialPort::StartReader() {
  if (reader_.joinable()) return;
  stop_.store(false);
  reader_ = std::thread([this] { ReaderLoop(); });
}

void SerialPort::StopReader() {
  if (!reader_.joinable()) return;
  stop_.store(true);
  Wake();
  reader_.join();
  std::lock_guard lock(purgeMu_);
  purgeCv_.notify_all();  // a purge asked for meanwhile is answered by the next reader
}

void SerialPort::Deliver(const std::uint8_t* bytes, std::size_t n) {
  bytesRead_.fetch_add(n, std::memory_order_relaxed);
  std::lock_guard lock(subscribersMu_);
  for (PortSubscriber* s : subscribers_) s->OnPortBytes(bytes, n);
}

bool SerialPort::IdleRound() {
  bool more = false;
  std::lock_guard lock(subscribersMu_);
  for (PortSubscriber* s : subscribers_) more = s->OnReaderIdle() || more;
  return more;
}

std::uint64_t SerialPort::PurgesDone() {
  std::lock_guard lock(purgeMu_);
  return purgeDone_;
}

std::size_t SerialPort::ServiceRound(bool& lost, std::uint64_t& purgesSeen) {
  // A purge: what is in the driver now was received before it. Everything read earlier has
  // been delivered; tell the subscribers where the line restarts.
  std::uint64_t requested;
  {
    std::lock_guard lock(purgeMu_);
    requested = purgeRequested_;
  }
  if (requested != purgesSeen) {
    const bool ok = PurgeComPortInput(handle_);
    {
      std::lock_guard lock(subscribersMu_);
      for (PortSubscriber* s : subscribers_) s->OnInputPurged();
    }
    std::lock_guard lock(purgeMu_);
    purgesSeen = requested;
    purgeDone_ = requested;
    purgeResult_ = ok;
    purgeCv_.notify_all();
  }

  std::size_t round = 0;
  if (!lost) {
    // Read until the driver has nothing more: a fast device must not wait for the next round.
    for (;;) {
      const std::uint32_t n = ReadComPort(handle_, buffer_.data());
      if (n == 0) break;
      round += n;
      Deliver(buffer_.data(), n);
    }
    if (handle_.DeviceLost()) {
      lost = true;
      std::lock_guard lock(subscribersMu_);
      for (PortSubscriber* s : subscribers_) s->OnPortLost();
    }
  }
  return round;
}
