// trelvik-mpu-sim: a simulated MPU on a pseudo-terminal, behaving as the example firmware that
// the protocol window documents, so that Trelvik can be run and tested without a board.
//
// Firmware behaviour reproduced:
//  - received bytes fill an 18-byte buffer; at the 18th the CRC-16 of the first 16 is compared
//    with bytes 16 + 256 * 17, a match takes the four addresses (lowest byte first), and the
//    buffer restarts either way;
//  - after 500 sampling periods without a received byte the receive position restarts;
//  - once per sampling period one 10-byte frame with the 16-bit values at the four addresses.
// Before any request the addresses are all 0, so frames of four zeros are sent, as a board
// that has just started does.
//
// Memory map (k = index of the frame, 0 for the first one sent):
//   0x20000000  sine, amplitude 10000, period 200 samples: round(10000 sin(2 pi k / 200))
//   0x20000004  triangle, -8000..8000, period 400 samples: rises 80 a sample from -8000 at k%400 == 0
//   0x20000008  square, period 100 samples: 5000 for k%100 < 50, else -5000
//   0x2000000C  counter: k as int16 (wraps), +1 per frame; a gap means a lost frame
//   0x20000010  noise: deterministic pseudo-random in -2000..2000 from k alone
//   0x20000014  0x1234
//   0x20000018  -1
//   0x2000001C  -32768
//   0x20000020  volts: a float, (float)(2.5 sin(2 pi k / 200)) computed in double; its low
//               half here, its high half at 0x20000022 (little-endian, as a Cortex-M)
//   0x20000024  ticks: a uint32, 65000 + k; low half here, high half at 0x20000026, so the
//               low half wraps past 65535 at k = 536 and the high half counts on
//   0x20000028  one word of two bytes: mode (an enum byte) at 0x20000028, (k / 100) % 3, and
//               level (an int8) at the odd 0x20000029, (int8)k
//   0x2000002C  status bit-fields: bit 0 ready = (k / 10) % 2, bits 1-3 gear = (k / 50) % 8,
//               bit 15 alarm = (k / 100) % 2, the rest 0
//   0           0
//   any other   int16 of the high half of (address * 2654435761 mod 2^32)
// Glitches (--glitch-every): a one-sample pulse added to one variable at random frames, logged
// with the frame index and counter, so that a test knows which sample a trigger must catch.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sched.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "scope/Protocol.h"

namespace {

const char kHelp[] =
    "Usage: trelvik-mpu-sim [options]\n"
    "A simulated MPU for Trelvik on a pseudo-terminal. Prints the terminal's path as its first\n"
    "line on stdout; open that path (or the --link) as the serial port.\n"
    "\n"
    "Options:\n"
    "  --period-us N     sampling period in microseconds, one frame each (default 1000);\n"
    "                    0: frames back to back, as fast as the reader takes them\n"
    "  --rate N          N frames a second (N >= 1) instead: a period of 1e9/N nanoseconds,\n"
    "                    exact on average (110000 is 1.1 MB/s); the last of --period-us and\n"
    "                    --rate counts\n"
    "  --baud N          pace the output to N baud at 10 bits a byte (default 0: unpaced)\n"
    "  --unpaced         as fast as possible, limited only by the pseudo-terminal\n"
    "  --drop R          drop each sent byte with probability R (0..1)\n"
    "  --corrupt R       replace each sent byte by another with probability R (0..1)\n"
    "  --insert R        insert a random byte before each sent byte with probability R (0..1)\n"
    "  --seed N          seed of the fault injection (default 1)\n"
    "  --fault-from N    faults only in frames N and later (default 0)\n"
    "  --fault-to N      faults only in frames before N (default: all)\n"
    "  --fault-log PATH  at exit, write to PATH the index of each frame that a fault touched,\n"
    "                    one a line (to check a receiver's error counts against)\n"
    "  --frames N        stop after N frames\n"
    "  --exit-after-ms N stop after N milliseconds\n"
    "  --mute-after-ms N send nothing more after N milliseconds, the terminal kept open (a\n"
    "                    board that hangs)\n"
    "  --link PATH       also make PATH (e.g. ports/COM1) a link to the terminal; removed at exit\n"
    "  --usb-frame-us N  hand the frames made to the terminal together once every N us, as\n"
    "                    a USB device's bulk endpoint does (1000 for full speed, 125 for high\n"
    "                    speed); with a period only. The transmit buffer holds two such bursts\n"
    "  --realtime        run at the lowest real-time priority where allowed (a device that\n"
    "                    keeps its period on a busy machine; for benchmarks)\n"
    "  --glitch-every N  put a one-sample pulse on the --glitch-addr variable every N frames on\n"
    "                    average: the gaps are random (seeded), evenly spread over N/2 .. 3N/2\n"
    "  --glitch-addr A   the variable the glitches are on, in hex (default 20000010, the noise)\n"
    "  --glitch-height H added to the value at a glitch, held within -32768..32767 (default 20000)\n"
    "  --glitch-seed N   seed of the glitches' gaps (default 1)\n"
    "  --glitch-log PATH write to PATH, as each glitch is sent, its frame index and the counter's\n"
    "                    value (k as int16) in that frame: \"frame counter\", one a line. Only\n"
    "                    glitches that went out on a channel are logged (one that falls before the\n"
    "                    request, or on a frame dropped whole, is not)\n"
    "  --stamps PATH     at exit, write to PATH the time each frame's last byte went to the\n"
    "                    terminal: 8 bytes a frame in frame order, nanoseconds of the monotonic\n"
    "                    clock, 0 for a frame not sent (for latency measurements)\n"
    "  --help            this text\n"
    "\n"
    "With a period (--period-us N > 0 or --rate), a frame that finds no room, because the\n"
    "reader has fallen behind and the terminal is full, is dropped whole, as a board's\n"
    "transmit buffer would: the counter shows the gap and --stamps has 0 for it. Back to back\n"
    "(--period-us 0) nothing is dropped: the stream slows down to what the reader takes.\n"
    "\n"
    "Before a request arrives the four addresses are 0 and frames of zeros are sent.\n"
    "Memory map (k = frame index from 0):\n"
    "  0x20000000  sine, amplitude 10000, period 200 samples\n"
    "  0x20000004  triangle, -8000..8000, period 400 samples\n"
    "  0x20000008  square, +-5000, period 100 samples\n"
    "  0x2000000C  counter: k as int16, +1 per frame (a gap means a lost frame)\n"
    "  0x20000010  noise: deterministic pseudo-random -2000..2000\n"
    "  0x20000014  0x1234    0x20000018  -1    0x2000001C  -32768\n"
    "  0x20000020  float volts, 2.5 V sine, period 200 samples (high half at 0x20000022)\n"
    "  0x20000024  uint32 ticks, 65000 + k (high half at 0x20000026)\n"
    "  0x20000028  byte mode = (k/100) % 3; the odd byte 0x20000029 int8 level = k\n"
    "  0x2000002C  bit-fields: bit 0 (k/10)%2, bits 1-3 (k/50)%8, bit 15 (k/100)%2\n"
    "  0           0\n"
    "  other A     int16 of the high 16 bits of (A * 2654435761 mod 2^32)\n"
    "Stops on SIGINT or SIGTERM, after --frames or --exit-after-ms.\n";

std::atomic<bool> gStop{false};  // lock-free, so safe to set from the signal handler
void OnSignal(int) { gStop.store(true); }

constexpr int kSilencePeriods = 500;

constexpr double kPi = 3.14159265358979323846;

// The bits of the float at 0x20000020 in frame k.
std::uint32_t VoltsBits(std::uint64_t k) {
  const float volts = float(2.5 * std::sin(2.0 * kPi * double(k % 200) / 200.0));
  std::uint32_t bits;
  std::memcpy(&bits, &volts, sizeof bits);
  return bits;
}

std::uint32_t Ticks(std::uint64_t k) { return std::uint32_t(65000 + k); }

std::int16_t ValueAt(std::uint32_t address, std::uint64_t k) {
  switch (address) {
    case 0: return 0;
    case 0x20000000: return std::int16_t(std::lround(10000.0 * std::sin(2.0 * kPi * double(k % 200) / 200.0)));
    case 0x20000004: {
      const int p = int(k % 400);
      return std::int16_t(p < 200 ? -8000 + 80 * p : 8000 - 80 * (p - 200));
    }
    case 0x20000008: return std::int16_t(k % 100 < 50 ? 5000 : -5000);
    case 0x2000000C: return std::int16_t(std::uint16_t(k));
    case 0x20000010: {
      std::uint64_t z = k + 0x9E3779B97F4A7C15ull;  // splitmix64 of k
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      return std::int16_t(int(z % 4001) - 2000);
    }
    case 0x20000014: return 0x1234;
    case 0x20000018: return -1;
    case 0x2000001C: return -32768;
    case 0x20000020: return std::int16_t(std::uint16_t(VoltsBits(k)));
    case 0x20000022: return std::int16_t(std::uint16_t(VoltsBits(k) >> 16));
    case 0x20000024: return std::int16_t(std::uint16_t(Ticks(k)));
    case 0x20000026: return std::int16_t(std::uint16_t(Ticks(k) >> 16));
    case 0x20000028: return std::int16_t(std::uint16_t((k / 100) % 3 | (k & 0xFF) << 8));
    case 0x2000002C: return std::int16_t(std::uint16_t((k / 10) % 2 | ((k / 50) % 8) << 1 | ((k / 100) % 2) << 15));
    default: return std::int16_t(std::uint16_t((address * 2654435761u) >> 16));
  }
}

struct Options {
  // The sampling period, periodNum / periodDen nanoseconds: frame k is due k * periodNum /
  // periodDen ns after the start, so a rate such as 110000/s, whose period is no whole number
  // of microseconds (nor of nanoseconds), keeps its average exactly.
  long long periodNum = 1000000;  // nanoseconds, over periodDen
  long long periodDen = 1;
  bool backToBack() const { return periodNum == 0; }
  long long baud = 0;
  double drop = 0, corrupt = 0, insert = 0;
  unsigned long long seed = 1;
  long long frames = -1;
  long long exitAfterMs = -1;
  long long muteAfterMs = -1;
  std::string link;
  std::string stamps;
  long long faultFrom = 0;
  long long faultTo = -1;  // -1: no end
  std::string faultLog;
  bool realtime = false;
  long long usbFrameNs = 0;  // 0: each frame to the terminal as it is made
  long long glitchEvery = 0;  // 0: no glitches
  std::uint32_t glitchAddr = 0x20000010;
  long long glitchHeight = 20000;
  unsigned long long glitchSeed = 1;
  std::string glitchLog;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "trelvik-mpu-sim: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](const char* name) {
      const char* v = value(name);
      char* end = nullptr;
      const long long n = std::strtoll(v, &end, 10);
      if (!*v || *end || n < 0) {
        std::fprintf(stderr, "trelvik-mpu-sim: %s wants a number >= 0, not '%s'\n", name, v);
        std::exit(2);
      }
      return n;
    };
    auto rate = [&](const char* name) {
      const char* v = value(name);
      char* end = nullptr;
      const double r = std::strtod(v, &end);
      if (!*v || *end || !(r >= 0.0 && r <= 1.0)) {
        std::fprintf(stderr, "trelvik-mpu-sim: %s wants a rate in 0..1, not '%s'\n", name, v);
        std::exit(2);
      }
      return r;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (a == "--period-us") {
      o.periodNum = number("--period-us") * 1000;
      o.periodDen = 1;
    } else if (a == "--rate") {
      const long long r = number("--rate");
      if (r < 1 || r > 1000000000) {
        std::fprintf(stderr, "trelvik-mpu-sim: --rate wants 1..1000000000 frames a second, not %lld\n", r);
        std::exit(2);
      }
      o.periodNum = 1000000000;
      o.periodDen = r;
    } else if (a == "--baud") o.baud = number("--baud");
    else if (a == "--unpaced") o.baud = 0;
    else if (a == "--drop") o.drop = rate("--drop");
    else if (a == "--corrupt") o.corrupt = rate("--corrupt");
    else if (a == "--insert") o.insert = rate("--insert");
    else if (a == "--seed") o.seed = std::uint64_t(number("--seed"));
    else if (a == "--frames") o.frames = number("--frames");
    else if (a == "--exit-after-ms") o.exitAfterMs = number("--exit-after-ms");
    else if (a == "--mute-after-ms") o.muteAfterMs = number("--mute-after-ms");
    else if (a == "--link") o.link = value("--link");
    else if (a == "--fault-from") o.faultFrom = number("--fault-from");
    else if (a == "--fault-to") o.faultTo = number("--fault-to");
    else if (a == "--fault-log") o.faultLog = value("--fault-log");
    else if (a == "--stamps") o.stamps = value("--stamps");
    else if (a == "--realtime") o.realtime = true;
    else if (a == "--usb-frame-us") o.usbFrameNs = number("--usb-frame-us") * 1000;
    else if (a == "--glitch-every") {
      o.glitchEvery = number("--glitch-every");
      if (o.glitchEvery < 1) {
        std::fprintf(stderr, "trelvik-mpu-sim: --glitch-every wants 1 or more frames\n");
        std::exit(2);
      }
    } else if (a == "--glitch-addr") {
      const char* v = value("--glitch-addr");
      char* end = nullptr;
      const unsigned long long addr = std::strtoull(v, &end, 16);
      if (!*v || *end || addr > 0xFFFFFFFFull) {
        std::fprintf(stderr, "trelvik-mpu-sim: --glitch-addr wants a 32-bit hex address, not '%s'\n", v);
        std::exit(2);
      }
      o.glitchAddr = std::uint32_t(addr);
    } else if (a == "--glitch-height") {
      const char* v = value("--glitch-height");
      char* end = nullptr;
      const long long h = std::strtoll(v, &end, 10);
      if (!*v || *end || h < -65535 || h > 65535) {
        std::fprintf(stderr, "trelvik-mpu-sim: --glitch-height wants a whole number in -65535..65535, not '%s'\n", v);
        std::exit(2);
      }
      o.glitchHeight = h;
    } else if (a == "--glitch-seed") o.glitchSeed = std::uint64_t(number("--glitch-seed"));
    else if (a == "--glitch-log") o.glitchLog = value("--glitch-log");
    else {
      std::fprintf(stderr, "trelvik-mpu-sim: unknown option '%s' (see --help)\n", a.c_str());
      return false;
    }
  }
  return true;
}

using Clock = std::chrono::steady_clock;

class Mpu {
 public:
  Mpu(const Options& o, int master) : o_(o), master_(master), rng_(o.seed), glitchRng_(o.glitchSeed) {
    if (o_.glitchEvery > 0) nextGlitch_ = GlitchGap();
    if (o_.baud > 0) byteTime_ = std::chrono::nanoseconds(std::int64_t(10e9 / double(o_.baud)));
    lineFree_ = Clock::now();  // the line starts idle now, with no time owed from before
    // Room for two frames, as a board's transmit buffer: when the line cannot take them (too
    // slow a baud rate, nobody reading) new frames are dropped whole. A longer backlog would
    // reach the program after its purge as stale frames. Back to back, more is kept for speed.
    cap_ = o_.backToBack() ? 8192 : 2 * kFrameSize;
    if (!o_.backToBack() && o_.usbFrameNs > 0) {
      // Two bursts' worth: one being sent, one being filled.
      const auto perBurst = (static_cast<unsigned __int128>(o_.usbFrameNs) * std::uint64_t(o_.periodDen) +
                             std::uint64_t(o_.periodNum) - 1) / std::uint64_t(o_.periodNum);
      cap_ = std::size_t(2 * (std::uint64_t(perBurst) + 1) * kFrameSize);
    }
  }

  void Receive(std::uint8_t b) {
    silence_ = 0;
    rx_[rxPos_++] = b;
    if (rxPos_ == kRequestSize) {
      if (Crc16(rx_, 16) == std::uint16_t(rx_[16] | (rx_[17] << 8))) {
        for (int ch = 0; ch < kChannels; ++ch)
          addr_[ch] = std::uint32_t(rx_[4 * ch]) | std::uint32_t(rx_[4 * ch + 1]) << 8 |
                      std::uint32_t(rx_[4 * ch + 2]) << 16 | std::uint32_t(rx_[4 * ch + 3]) << 24;
      }
      rxPos_ = 0;
    }
  }

  // One sampling period of the monitor routine.
  void Monitor() {
    if (++silence_ >= kSilencePeriods) {
      rxPos_ = 0;
      silence_ = 0;
    }
    SampleFrame s{};
    for (int ch = 0; ch < kChannels; ++ch) s[ch] = ValueAt(addr_[ch], k_);
    bool glitched = false;
    if (o_.glitchEvery > 0 && k_ == nextGlitch_) {
      for (int ch = 0; ch < kChannels; ++ch) {
        if (addr_[ch] != o_.glitchAddr) continue;
        s[ch] = std::int16_t(std::clamp<long long>(s[ch] + o_.glitchHeight, -32768, 32767));
        glitched = true;
      }
      nextGlitch_ += GlitchGap();
    }
    ++k_;
    const auto bytes = EncodeSampleFrame(s);
    if (pending() + kFrameSize > cap_) {
      ++framesDropped_;
      if (!o_.stamps.empty()) stamps_.push_back(0);
      return;
    }
    const long long k = static_cast<long long>(k_ - 1);
    faultsOn_ = k >= o_.faultFrom && (o_.faultTo < 0 || k < o_.faultTo);
    faulted_ = false;
    for (std::uint8_t b : bytes) Emit(b);
    if (faulted_) faultFrames_.push_back(k_ - 1);
    if (glitched && glitchLog_) {
      // As it happens, so that a test can read it while the run goes on.
      std::fprintf(glitchLog_, "%llu %d\n", static_cast<unsigned long long>(k_ - 1), int(ValueAt(0x2000000C, k_ - 1)));
      std::fflush(glitchLog_);
    }
    if (!o_.stamps.empty()) {
      stamps_.push_back(0);
      frameEnds_.push_back({k_ - 1, emitted_ + out_.size()});
    }
  }

  // Writes what is due without blocking; returns false when the terminal is full.
  bool Flush(Clock::time_point now) {
    if (pending() == 0) {
      lineFree_ = std::max(lineFree_, now);
      return true;
    }
    std::size_t due = pending();
    if (o_.baud > 0) {
      if (now < lineFree_) return true;
      due = std::min<std::size_t>(due, std::size_t((now - lineFree_) / byteTime_) + 1);
    }
    const ssize_t n = ::write(master_, out_.data() + head_, due);
    // A line that could not send (nobody reading) earns no credit: sending the missed time's
    // bytes later as one burst would go faster than the baud rate.
    if (o_.baud > 0 && (n < 0 || std::size_t(n) < due)) lineFree_ = std::max(lineFree_, now);
    if (n > 0) {
      head_ += std::size_t(n);
      if (o_.baud > 0) lineFree_ += byteTime_ * n;
      if (!frameEnds_.empty()) Stamp(emitted_ + head_);
      if (head_ == out_.size()) {
        emitted_ += out_.size();
        out_.clear();
        head_ = 0;
      }
      return std::size_t(n) == due;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // No reader can ever take these bytes (the terminal is hung up): count and drop them.
      bytesDropped_ += pending();
      emitted_ += out_.size();
      frameEnds_.clear();
      out_.clear();
      head_ = 0;
    }
    return false;
  }

  std::size_t pending() const { return out_.size() - head_; }
  std::size_t capacity() const { return cap_; }
  Clock::time_point NextByteTime() const { return lineFree_; }
  bool paced() const { return o_.baud > 0; }
  std::uint64_t frames() const { return k_; }
  std::uint64_t framesDropped() const { return framesDropped_; }
  std::uint64_t bytesDropped() const { return bytesDropped_; }
  void SetGlitchLog(std::FILE* f) { glitchLog_ = f; }
  bool WriteFaultLog() const {
    std::FILE* f = std::fopen(o_.faultLog.c_str(), "w");
    if (!f) return false;
    for (std::uint64_t k : faultFrames_) std::fprintf(f, "%llu\n", static_cast<unsigned long long>(k));
    return std::fclose(f) == 0;
  }
  bool WriteStamps() const {
    std::FILE* f = std::fopen(o_.stamps.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (std::uint64_t t : stamps_) ok = ok && std::fwrite(&t, sizeof t, 1, f) == 1;
    return std::fclose(f) == 0 && ok;
  }

 private:
  void Emit(std::uint8_t b) {
    if (!faultsOn_) {
      out_.push_back(b);
      return;
    }
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> byte(0, 255);
    if (o_.insert > 0 && u(rng_) < o_.insert) {
      out_.push_back(std::uint8_t(byte(rng_)));
      faulted_ = true;
    }
    if (o_.drop > 0 && u(rng_) < o_.drop) {
      faulted_ = true;
      return;
    }
    if (o_.corrupt > 0 && u(rng_) < o_.corrupt) {
      b = std::uint8_t(b ^ std::uniform_int_distribution<int>(1, 255)(rng_));
      faulted_ = true;
    }
    out_.push_back(b);
  }

  // Frames to the next glitch: random, averaging --glitch-every.
  std::uint64_t GlitchGap() {
    const auto every = std::uint64_t(o_.glitchEvery);
    const std::uint64_t lo = std::max<std::uint64_t>(1, every / 2);
    return std::uniform_int_distribution<std::uint64_t>(lo, every + (every - lo))(glitchRng_);
  }

  // Frames whose last byte is at or before `written` (bytes since start) have left: now is their time.
  void Stamp(std::uint64_t written) {
    const auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
    while (!frameEnds_.empty() && frameEnds_.front().second <= written) {
      stamps_[frameEnds_.front().first] = now;
      frameEnds_.pop_front();
    }
  }

  const Options& o_;
  int master_;
  std::mt19937_64 rng_;
  std::uint8_t rx_[kRequestSize] = {};
  int rxPos_ = 0;
  int silence_ = 0;
  std::uint32_t addr_[kChannels] = {0, 0, 0, 0};
  std::uint64_t k_ = 0;
  std::vector<std::uint8_t> out_;
  std::size_t head_ = 0;
  std::size_t cap_;
  std::chrono::nanoseconds byteTime_{0};
  Clock::time_point lineFree_{};
  std::uint64_t framesDropped_ = 0;
  std::uint64_t bytesDropped_ = 0;
  bool faultsOn_ = true;
  bool faulted_ = false;
  std::vector<std::uint64_t> faultFrames_;
  std::mt19937_64 glitchRng_;  // apart from the faults', so that glitches leave their sequence alone
  std::uint64_t nextGlitch_ = 0;
  std::FILE* glitchLog_ = nullptr;
  std::uint64_t emitted_ = 0;  // bytes of out_ buffers already cleared
  // By frame index. A deque grows in small blocks: a vector's doubling would copy megabytes in
  // the middle of a fast run and make the device late.
  std::deque<std::uint64_t> stamps_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> frameEnds_;     // frame, its end in bytes
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) return 2;

  if (o.realtime) {
    // A board keeps its period whatever the PC is doing: where the system allows it, the
    // stand-in gets the lowest real-time priority, so that a loaded machine delays the program
    // under test and not the device (silently ordinary otherwise).
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &rt);
  }
  std::FILE* glitchLog = nullptr;
  if (!o.glitchLog.empty()) {
    glitchLog = std::fopen(o.glitchLog.c_str(), "w");
    if (!glitchLog) {
      std::fprintf(stderr, "trelvik-mpu-sim: cannot write %s: %s\n", o.glitchLog.c_str(), std::strerror(errno));
      return 1;
    }
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("trelvik-mpu-sim: pseudo-terminal");
    return 1;
  }
  const std::string slave = ptsname(master);
  // Raw both ways, so that the frames are not echoed back into our receive buffer before the
  // program opens the port.
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  // Holding the slave open keeps the terminal alive between the program's opens: no hang-up on
  // our side, and its settings stay.
  const int keepSlave = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

  if (!o.link.empty()) {
    struct stat st{};
    if (::lstat(o.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(o.link.c_str());
    if (::symlink(slave.c_str(), o.link.c_str()) != 0) {
      std::fprintf(stderr, "trelvik-mpu-sim: cannot link %s: %s\n", o.link.c_str(), std::strerror(errno));
      return 1;
    }
  }

  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Signals are only taken inside ppoll, so a stop request cannot slip in before a wait.
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);

  std::printf("%s\n", slave.c_str());
  std::fflush(stdout);

  Mpu mpu(o, master);
  mpu.SetGlitchLog(glitchLog);
  std::mutex mpuMu;
  // Received bytes are taken at once by a thread of their own: the program purges its port
  // 2 ms after the last request byte, and on a pseudo-terminal that purge also drops what we
  // have not read yet.
  std::thread receiver([&] {
    std::uint8_t in[512];
    while (!gStop) {
      pollfd p{master, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(master, in, sizeof in);
        std::lock_guard lock(mpuMu);
        for (ssize_t i = 0; i < n; ++i) mpu.Receive(in[i]);
      } else if (r > 0) {
        ::usleep(50000);  // hung up (we could not hold the slave): do not spin
      }
    }
  });
  const auto start = Clock::now();
  // Frame k is due at start + k * periodNum / periodDen ns (128-bit: no overflow in a long run).
  auto dueTime = [&](std::uint64_t k) {
    const auto ns = static_cast<unsigned __int128>(k) * std::uint64_t(o.periodNum) / std::uint64_t(o.periodDen);
    return start + std::chrono::nanoseconds(std::int64_t(ns));
  };
  auto nextPeriod = start;
  const bool endless = o.frames < 0;
  Clock::time_point drainUntil{};  // after the last frame: a short while to hand out what is queued
  bool draining = false;
  // USB framing: what is due goes out at the next frame boundary, start + m * usbFrameNs.
  const bool bursts = !o.backToBack() && o.usbFrameNs > 0;
  auto burstAfter = [&](Clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - start).count();
    const auto m = (std::max<std::int64_t>(ns, 0) + o.usbFrameNs - 1) / o.usbFrameNs;
    return start + std::chrono::nanoseconds(m * o.usbFrameNs);
  };

  while (!gStop) {
    const auto now = Clock::now();
    if (o.exitAfterMs >= 0 && now - start >= std::chrono::milliseconds(o.exitAfterMs)) break;

    bool full = false;
    const bool muted = o.muteAfterMs >= 0 && now - start >= std::chrono::milliseconds(o.muteAfterMs);
    std::unique_lock lock(mpuMu);
    if (!draining && !muted) {
      if (o.backToBack()) {
        // Back to back: produce only as the reader takes them.
        while (mpu.pending() < 4096 && (endless || mpu.frames() < std::uint64_t(o.frames))) mpu.Monitor();
      } else {
        while (now >= nextPeriod && (endless || mpu.frames() < std::uint64_t(o.frames))) {
          mpu.Monitor();
          // A late wake-up must not cost frames: a backlog goes out as it is made.
          if (!bursts || mpu.pending() + 2 * kFrameSize > mpu.capacity() / 2) mpu.Flush(now);
          nextPeriod = dueTime(mpu.frames());
        }
      }
      if (!endless && mpu.frames() >= std::uint64_t(o.frames)) {
        draining = true;
        drainUntil = now + std::chrono::seconds(1);
      }
    }
    full = !mpu.Flush(now);
    if (draining && (mpu.pending() == 0 || now >= drainUntil)) break;
    const bool paced = mpu.pending() > 0 && mpu.paced() && !full;
    const auto nextByte = mpu.NextByteTime();
    lock.unlock();

    // Sleep until the next period, the next paced byte, or room in the terminal.
    auto wake = now + std::chrono::milliseconds(50);
    if (!draining && !muted && !o.backToBack()) wake = std::min(wake, bursts ? burstAfter(nextPeriod) : nextPeriod);
    if (paced) wake = std::min(wake, nextByte);
    if (o.exitAfterMs >= 0) wake = std::min(wake, start + std::chrono::milliseconds(o.exitAfterMs));
    const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    pollfd p{master, short(full ? POLLOUT : 0), 0};
    const int r = ::ppoll(&p, 1, &ts, &waitMask);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) {
      // Hung up (we could not hold the slave): wait out the timeout instead of spinning.
      ::nanosleep(&ts, nullptr);
    }
  }
  gStop.store(true);
  receiver.join();

  if (!o.link.empty()) {
    char target[4096];
    const ssize_t n = ::readlink(o.link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, std::size_t(n)) == slave) ::unlink(o.link.c_str());
  }
  if (mpu.framesDropped() || mpu.bytesDropped())
    std::fprintf(stderr, "trelvik-mpu-sim: %llu frames, %llu dropped for want of room, %llu bytes lost\n",
                 (unsigned long long)mpu.frames(), (unsigned long long)mpu.framesDropped(),
                 (unsigned long long)mpu.bytesDropped());
  if (!o.faultLog.empty() && !mpu.WriteFaultLog())
    std::fprintf(stderr, "trelvik-mpu-sim: cannot write %s\n", o.faultLog.c_str());
  if (!o.stamps.empty() && !mpu.WriteStamps())
    std::fprintf(stderr, "trelvik-mpu-sim: cannot write %s\n", o.stamps.c_str());
  if (glitchLog) std::fclose(glitchLog);
  if (keepSlave >= 0) ::close(keepSlave);
  ::close(master);
  return 0;
}
