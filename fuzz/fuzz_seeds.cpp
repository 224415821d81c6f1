// Writes the seed corpora of the fuzz targets into <dir>/<target>/: small valid and damaged
// files made by our own code. Nothing is committed; scripts/fuzz runs this before fuzzing.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "Shapes.h"
#include "files/Recording.h"
#include "scope/Protocol.h"

namespace {

// Truncates an existing file of the same name, so a rerun replaces old seeds; a short or failed
// write gives false.
bool Write(const QString& dir, const QString& name, const QByteArray& bytes) {
  if (!QDir().mkpath(dir)) return false;
  QFile f(dir + QLatin1Char('/') + name);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A small recording made with the writer's own encoders: chunks of at most 16 frames, a gap,
// and the end; `paired`: with computed traces kept in its header (format version 2).
QByteArray Recording(bool withEnd, bool paired = false) {
  RecordingHeader h;
  h.chunkFrames = 16;
  h.startMicros = 1781600000000000;
  h.periodSeconds = 1e-3;
  for (int c = 0; c < 4; ++c) {
    SetTitleSlot(h.channels[c].title, QStringLiteral("CH%1").arg(c + 1));
    h.channels[c].address = 0x20000000u + 4u * std::uint32_t(c);
  }
  if (paired) {
    RecordedComputed f;
    f.kind = RecordedComputed::Kind::kFloat32;
    f.name = QStringLiteral("volts");
    RecordedComputed e;
    e.kind = RecordedComputed::Kind::kBits;
    e.channel = 2;
    e.width = 8;
    e.name = QStringLiteral("mode");
    e.enumerators = {{0, QStringLiteral("IDLE")}, {1, QStringLiteral("RUN")}};
    RecordedComputed d;
    d.kind = RecordedComputed::Kind::kExpression;
    d.name = QStringLiteral("power");
    d.expression = QStringLiteral("ch1*ch2");
    d.unit = QStringLiteral("W");
    h.computed = {f, e, d};
  }
  const auto head = EncodeRecordingHead(h);
  QByteArray out(reinterpret_cast<const char*>(head.data()), qsizetype(head.size()));
  std::uint32_t sequence = 0;
  std::uint64_t frame = 0, x = 0;
  // Appends one chunk, header before payload. The sequence number rises for gap and end chunks
  // too, because the reader check wants no holes; frame rises only by the frames stored, so the 40
  // missing ones never enter firstFrame.
  auto chunk = [&](ChunkKind kind, std::uint32_t count, std::uint64_t firstX) {
    RecordingChunk c;
    c.kind = kind;
    c.frameCount = count;
    c.firstFrame = frame;
    c.firstX = firstX;
    if (kind == ChunkKind::kGap) {
      c.reason = GapReason::kDeviceAway;
      // At a period of 1e-3 s, 40 missing frames last 40 ms.
      c.missing = 40;
      c.gapMillis = 40;
    }
    std::vector<std::uint8_t> payload(std::size_t(count) * kRecordedFrameSize);
    for (std::uint32_t i = 0; i < count; ++i)
      for (int ch = 0; ch < 4; ++ch) {
        // Channel ch counts up from 1000 * ch, low byte first: the second chunk starts at frame
        // 16, so its channel 1 opens with 1016, bytes F8 03. The indexing by i * 8 relies on
        // kRecordedFrameSize being 8.
        const auto v = std::uint16_t(frame + i + 1000u * std::uint32_t(ch));
        payload[i * 8 + ch * 2] = std::uint8_t(v);
        payload[i * 8 + ch * 2 + 1] = std::uint8_t(v >> 8);
      }
    std::uint8_t bytes[kChunkHeaderSize];
    EncodeChunkHeader(bytes, c, sequence++, payload.data(), payload.size());
    out.append(reinterpret_cast<const char*>(bytes), kChunkHeaderSize);
    out.append(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size()));
    frame += count;
  };
  // x counts missing frames too: the first two chunks start at 0 and 16, the gap and the frames
  // after it both carry 16 + 5 + 40 = 61, and the end carries 70.
  chunk(ChunkKind::kFrames, 16, x);
  chunk(ChunkKind::kFrames, 5, x += 16);
  chunk(ChunkKind::kGap, 0, x += 5 + 40);
  chunk(ChunkKind::kFrames, 9, x);
  if (withEnd) chunk(ChunkKind::kEnd, 0, x += 9);
  return out;
}

QByteArray Frame(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d) {
  const auto f = EncodeSampleFrame({a, b, c, d});
  return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus dir>\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  // &= evaluates its right side even after a failure, so the remaining seeds are still tried and
  // the exit code reports it at the end.
  for (const auto& s : shapes::CaptureShapes()) ok &= Write(root + "/fuzz_capture", s.name, s.bytes);
  for (const auto& s : shapes::SettingsShapes()) ok &= Write(root + "/fuzz_settings", s.name, s.bytes);

  const QByteArray rec = Recording(true);
  ok &= Write(root + "/fuzz_recording", "whole", rec);
  ok &= Write(root + "/fuzz_recording", "crashed", Recording(false));
  // The first chunk ends at 256 + 48 + 128 = 432, so the cut falls 30 bytes into the second
  // chunk's 48-byte header.
  ok &= Write(root + "/fuzz_recording", "cut_mid_chunk", rec.left(256 + 48 + 16 * 8 + 30));
  QByteArray flipped = rec;
  // Payload byte 5 is the high byte of frame 0, channel 2: 2000 (07D0) becomes 17D0, while the
  // chunk header stays as computed over the old payload.
  flipped[256 + 48 + 5] = char(flipped[256 + 48 + 5] ^ 0x10);
  ok &= Write(root + "/fuzz_recording", "flipped_sample", flipped);
  QByteArray newer = rec;
  // Byte 8 is the lowest byte of the little-endian version word, so the file claims version 3. The
  // header CRC is not recomputed: the reader has to refuse by version whatever the CRC says.
  newer[8] = 3;
  ok &= Write(root + "/fuzz_recording", "newer_version", newer);
  ok &= Write(root + "/fuzz_recording", "paired", Recording(true, true));

  // Assembler: the first byte seeds the read sizes, the rest is the stream.
  const QByteArray one = Frame(1000, -1000, 0, 32767);
  const QByteArray two = Frame(-1, -32768, 0x1234, 7);
  ok &= Write(root + "/fuzz_assembler", "clean", QByteArray(1, '\x01') + one + two + one + QByteArray(1, '\0'));
  ok &= Write(root + "/fuzz_assembler", "stray_head", QByteArray("\x07\xAA\xBB\xCC") + one + two + QByteArray(1, '\x55'));
  QByteArray damaged = one + two + one;
  // Byte 13 is byte 3 of the second ten-byte frame, the high byte of -32768: 80 becomes C0 and the
  // CRC no longer belongs to the data.
  damaged[13] = char(damaged[13] ^ 0x40);
  ok &= Write(root + "/fuzz_assembler", "damaged_byte", QByteArray(1, '\x33') + damaged + two + QByteArray(1, '\0'));
  QByteArray dropped = one + two + one;
  // The first frame is left with nine bytes, so the two behind it start one byte early, at 9 and
  // 19.
  dropped.remove(4, 1);
  ok &= Write(root + "/fuzz_assembler", "dropped_byte", QByteArray(1, '\x10') + dropped + QByteArray(1, '\0'));
  QByteArray swapped = one;
  std::swap(swapped[8], swapped[9]);
  ok &= Write(root + "/fuzz_assembler", "crc_high_first", QByteArray(1, '\x02') + swapped + two + QByteArray(1, '\0'));

  // Send text: the first byte's bit 0 is hex mode, bit 1 UTF-16; the rest is the text.
  const char* hexTexts[] = {"01 03 21 00 00 01 8E 36", "  1  a5   123 ", "01,02", "01\n02", "", "   ", "FFFFFFFFF 7fffffff 80000000",
                            "\t0A\r\n"};
  int i = 0;
  // In hex_1 the group 123 gives 23; in hex_6, 80000000 is clipped to 7FFFFFFF and gives FF, not
  // 00. The line break inside hex_3 makes it invalid, while the white space around 0A in hex_7 is
  // trimmed.
  for (const char* t : hexTexts) ok &= Write(root + "/fuzz_send_text", QStringLiteral("hex_%1").arg(i++), QByteArray(1, '\x01') + t);
  ok &= Write(root + "/fuzz_send_text", "text_crlf", QByteArray(1, '\0') + "AT\nX\r\nY");
  ok &= Write(root + "/fuzz_send_text", "text_latin1", QByteArray(1, '\0') + QByteArray("\xE9\xFF\x01 z"));
  const QString wide = QStringLiteral("01 \u00e9 \u4e2d");
  ok &= Write(root + "/fuzz_send_text", "utf16_hex",
              QByteArray(1, '\x03') + QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2));
  // One group more than the 255 bytes a send may hold, so the parser must answer kTooLong.
  ok &= Write(root + "/fuzz_send_text", "hex_256_groups", QByteArray(1, '\x01') + QByteArray("1 ").repeated(256));

  // Receive: any bytes.
  {
    QFile demo(QStringLiteral(TRELVIK_DEMO_ELF));
    if (demo.open(QIODevice::ReadOnly)) ok &= Write(root + "/fuzz_symbols", "demo_elf", demo.readAll());
    ok &= Write(root + "/fuzz_symbols", "not_elf", QByteArray("\x7f" "ELF\x01\x01\x01", 7));
  }
  ok &= Write(root + "/fuzz_receive_text", "text_lines", QByteArray("hello\r\nworld\r"));
  ok &= Write(root + "/fuzz_receive_text", "zero_inside", QByteArray("ab\0cd", 5));
  // Counts down so that zero comes last: the text display stops at the first zero byte, and
  // counting up would leave it nothing to show.
  ok &= Write(root + "/fuzz_receive_text", "all_bytes", [] {
    QByteArray b;
    for (int v = 255; v >= 0; --v) b.append(char(v));
    return b;
  }());
  if (!ok) {
    std::fprintf(stderr, "fuzz_seeds: cannot write under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
