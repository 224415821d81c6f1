#pragma once
// Small config.dat and capture files, valid and damaged, built byte by byte. They seed the fuzz
// targets (fuzz_seeds writes them out) and the reliability test opens each one through the
// main window, so both look at the same shapes.
#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstdint>
#include <vector>

namespace shapes {

// What the program must do with a file of this shape.
enum class Expect {
  kAccepted,  // loaded or opened without a message
  kRefused,   // config.dat: "File Open Error"; capture: "Invalid file" with caption "File Error"
};

struct Shape {
  QString name;
  QByteArray bytes;
  Expect expect;
};

inline void PutU32(QByteArray& b, std::uint32_t v) {
  char le[4];
  qToLittleEndian<std::uint32_t>(v, le);
  b.append(le, 4);
}

inline void SetU32(QByteArray& b, int at, std::uint32_t v) { qToLittleEndian<std::uint32_t>(v, b.data() + at); }

inline QByteArray TitleSlot(const char* title) {
  QByteArray slot(title);
  slot.resize(20, '\0');
  return slot;
}

// ---- config.dat ----

// 136 bytes: titles, addresses, flags, then port, baud, data bits, parity, stop bits.
inline QByteArray SettingsImage() {
  QByteArray b;
  PutU32(b, 136);
  for (const char* t : {"Speed", "Current", "Voltage", "Temp"}) b += TitleSlot(t);
  for (std::uint32_t a : {0x20000000u, 0x20000004u, 0x2000000Cu, 0x20000018u}) PutU32(b, a);
  for (std::uint32_t e : {1u, 0u, 7u, 1u}) PutU32(b, e);
  for (std::uint32_t s : {3u, 115200u, 8u, 2u, 0u}) PutU32(b, s);
  return b;
}

// Cut or padded to `size` bytes with the length word set to `word`.
inline QByteArray SettingsOfSize(int size, std::uint32_t word) {
  QByteArray b = SettingsImage();
  b.resize(size, '\x5A');
  if (size >= 4) SetU32(b, 0, word);
  return b;
}

inline std::vector<Shape> SettingsShapes() {
  std::vector<Shape> s;
  s.push_back({"valid", SettingsImage(), Expect::kAccepted});
  s.push_back({"longer_140", SettingsOfSize(140, 140), Expect::kAccepted});
  s.push_back({"short_100", SettingsOfSize(100, 100), Expect::kAccepted});
  s.push_back({"word_only_4", SettingsOfSize(4, 4), Expect::kAccepted});
  s.push_back({"cut_in_title_10", SettingsOfSize(10, 10), Expect::kAccepted});
  QByteArray noZero = SettingsImage();
  noZero.replace(4, 20, QByteArray(20, 'X'));  // a title slot without its zero byte
  s.push_back({"title_without_zero", noZero, Expect::kAccepted});
  QByteArray odd = SettingsImage();
  SetU32(odd, 116, 0xFFFFFFFFu);  // port -1
  SetU32(odd, 120, 0);            // baud 0
  SetU32(odd, 124, 5);            // data bits 5
  s.push_back({"odd_serial_values", odd, Expect::kAccepted});
  s.push_back({"one_short_135", SettingsOfSize(135, 136), Expect::kRefused});
  s.push_back({"one_long_137", SettingsOfSize(137, 136), Expect::kRefused});
  s.push_back({"empty", QByteArray(), Expect::kRefused});
  s.push_back({"three_bytes", QByteArray("\x03\x00\x00", 3), Expect::kRefused});
  s.push_back({"word_zero", SettingsOfSize(136, 0), Expect::kRefused});
  s.push_back({"word_huge", SettingsOfSize(136, 0xFFFFFFFFu), Expect::kRefused});
  s.push_back({"word_big_endian", SettingsOfSize(136, 0x88000000u), Expect::kRefused});
  return s;
}

// ---- capture files ----

struct CaptureChannel {
  QByteArray title = TitleSlot("CH");
  std::uint32_t address = 0x20000000;
  std::uint32_t enabled = 1;
  std::int32_t count = 0;            // written as is, whatever the samples
  std::vector<std::int16_t> samples;
};

inline QByteArray CaptureBytes(const std::vector<CaptureChannel>& channels, std::int64_t lengthWord = -1) {
  QByteArray b;
  PutU32(b, 0);
  for (const CaptureChannel& c : channels) {
    b += c.title;
    PutU32(b, c.address);
    PutU32(b, c.enabled);
    PutU32(b, std::uint32_t(c.count));
    for (std::int16_t v : c.samples) {
      char le[2];
      qToLittleEndian<std::int16_t>(v, le);
      b.append(le, 2);
    }
  }
  SetU32(b, 0, lengthWord < 0 ? std::uint32_t(b.size()) : std::uint32_t(lengthWord));
  return b;
}

// Four channels of n points: channel k holds k * 1000 + i.
inline std::vector<CaptureChannel> CaptureChannels(int n) {
  std::vector<CaptureChannel> chans(4);
  for (int k = 0; k < 4; ++k) {
    chans[k].title = TitleSlot(QByteArray("Ch").append(char('1' + k)).constData());
    chans[k].address = 0x20000000u + 4u * std::uint32_t(k);
    chans[k].enabled = k == 2 ? 0 : 1;
    chans[k].count = n;
    for (int i = 0; i < n; ++i) chans[k].samples.push_back(std::int16_t(k * 1000 + i - (i % 2) * 2 * i));
  }
  return chans;
}

inline std::vector<Shape> CaptureShapes() {
  std::vector<Shape> s;
  s.push_back({"valid_5", CaptureBytes(CaptureChannels(5)), Expect::kAccepted});
  s.push_back({"empty_132", CaptureBytes(CaptureChannels(0)), Expect::kAccepted});
  auto noZero = CaptureChannels(2);
  noZero[1].title = QByteArray(20, 'T');  // a title slot without its zero byte
  s.push_back({"title_without_zero", CaptureBytes(noZero), Expect::kAccepted});
  auto extremes = CaptureChannels(3);
  extremes[0].samples = {-32768, 32767, -1};
  extremes[3].enabled = 0xFFFFFFFFu;
  s.push_back({"extreme_samples_and_flags", CaptureBytes(extremes), Expect::kAccepted});

  const QByteArray valid = CaptureBytes(CaptureChannels(5));
  s.push_back({"one_byte_longer", valid + QByteArray(1, '\0'), Expect::kRefused});
  s.push_back({"one_byte_shorter", valid.left(valid.size() - 1), Expect::kRefused});
  QByteArray shortWord = valid.left(valid.size() - 1);
  SetU32(shortWord, 0, std::uint32_t(shortWord.size()));  // length matches, layout does not
  s.push_back({"length_matches_odd_size", shortWord, Expect::kRefused});
  s.push_back({"empty", QByteArray(), Expect::kRefused});
  s.push_back({"three_bytes", QByteArray("\x84\x00\x00", 3), Expect::kRefused});
  s.push_back({"length_word_only", CaptureBytes({}, -1), Expect::kRefused});
  auto unequal = CaptureChannels(4);
  unequal[1].count = 3;
  unequal[1].samples.pop_back();
  unequal[2].count = 5;
  unequal[2].samples.push_back(7);
  s.push_back({"unequal_counts", CaptureBytes(unequal), Expect::kRefused});
  auto negative = CaptureChannels(2);
  negative[0].count = -1;
  s.push_back({"negative_count", CaptureBytes(negative), Expect::kRefused});
  auto huge = CaptureChannels(2);
  huge[3].count = 0x7FFFFFFF;
  s.push_back({"huge_count", CaptureBytes(huge), Expect::kRefused});
  auto zeroCounts = CaptureChannels(2);
  for (auto& c : zeroCounts) c.count = 0;  // samples present, counts say none
  s.push_back({"counts_zero_samples_present", CaptureBytes(zeroCounts), Expect::kRefused});
  s.push_back({"header_cut", CaptureBytes(CaptureChannels(0)).left(70), Expect::kRefused});
  QByteArray swapped = valid;
  SetU32(swapped, 0, qbswap(std::uint32_t(valid.size())));
  s.push_back({"length_big_endian", swapped, Expect::kRefused});
  return s;
}

}  // namespace shapes
