/*
 * Encodes the headers of a recording and reads a recording back through a read-only mapping. The
 * bytes are a fixed header, an optional pairing block for computed traces, then chunks of frames,
 * gaps and an end mark; header, block and chunks carry their own CRC-32. ScanRecordingBytes walks
 * the chunks once, turns unreadable stretches into gaps and renumbers the frames without holes.
 * RecordingReader keeps that scan and a list of its frame chunks, in which ReadFrames and XOf find
 * a frame by binary search, so Open or OpenScanned must succeed before frames are read.
 */
#include "files/Recording.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

// File header offsets.
constexpr std::size_t kOffVersion = 8;
constexpr std::size_t kOffHeaderSize = 12;
constexpr std::size_t kOffChunkFrames = 16;
constexpr std::size_t kOffFlags = 20;       // bit c: channel c unsigned
constexpr std::size_t kOffStart = 24;
constexpr std::size_t kOffPeriod = 32;
// The tables follow each other without holes: 40 + 4 x 28 = 152 for the scales, 152 + 4 x 16 = 216
// for the units, which end at 248. Changing one size moves all that comes after it.
constexpr std::size_t kOffChannels = 40;    // 4 x (title 20, address 4, enabled 4)
constexpr std::size_t kChannelBytes = 28;
constexpr std::size_t kOffScales = 152;     // 4 x (scale 8, offset 8)
constexpr std::size_t kOffUnits = 216;      // 4 x 8 bytes of UTF-8
constexpr std::size_t kOffHeaderCrc = kRecordingHeaderSize - 4;

// Chunk header offsets.
constexpr std::size_t kOffKind = 4;
constexpr std::size_t kOffReason = 6;
constexpr std::size_t kOffSequence = 8;
constexpr std::size_t kOffCount = 12;
constexpr std::size_t kOffFirstFrame = 16;
constexpr std::size_t kOffFirstX = 24;
constexpr std::size_t kOffMissing = 32;
constexpr std::size_t kOffGapMillis = 40;
// Covers the header bytes before it and then the payload, so a chunk is accepted or refused as a
// whole.
constexpr std::size_t kOffChunkCrc = 44;

template <class T>
void Put(std::uint8_t* at, T v) {
  qToLittleEndian(v, at);
}
// The bit pattern goes through a 64-bit integer, so a double gets the same byte order as the
// integers on any host.
void PutDouble(std::uint8_t* at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  qToLittleEndian(bits, at);
}
template <class T>
T Get(const std::uint8_t* at) {
  return qFromLittleEndian<T>(at);
}
double GetDouble(const std::uint8_t* at) {
  const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(at);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

QString Count(std::uint64_t n) { return QLocale(QLocale::English).toString(qulonglong(n)); }

// A chunk header that makes sense on its own (its CRC aside).
bool Plausible(const std::uint8_t* h, std::uint32_t capacity) {
  if (Get<std::uint32_t>(h) != kChunkMagic) return false;
  const auto kind = Get<std::uint16_t>(h + kOffKind);
  const auto count = Get<std::uint32_t>(h + kOffCount);
  // The bound on count keeps a damaged header from claiming a huge payload. A frames chunk is
  // never empty, while gap and end chunks carry no payload at all.
  if (kind == std::uint16_t(ChunkKind::kFrames)) return count >= 1 && count <= capacity;
  return (kind == std::uint16_t(ChunkKind::kGap) || kind == std::uint16_t(ChunkKind::kEnd)) && count == 0;
}

}  // namespace

// Pass an earlier result as crc to go on with it: a chunk's header and payload are summed this way
// as if they were contiguous. zlib takes the length as uInt, so large input goes in pieces of at
// most 1 GiB. With n == 0 the crc comes back unchanged and bytes may be null, as for a chunk
// without payload.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t n, std::uint32_t crc) {
  while (n > 0) {
    const uInt take = uInt(std::min<std::size_t>(n, std::size_t{1} << 30));
    crc = std::uint32_t(::crc32(crc, bytes, take));
    bytes += take;
    n -= take;
  }
  return crc;
}

namespace {

// The pairing block (version 2), after the 256-byte header: magic, its size, the number of
// traces, reserved; the traces; zeros up to 4 bytes short of a multiple of 8; its CRC-32.
constexpr std::uint32_t kPairingMagic = 0x52505654;  // "TVPR" in the file
constexpr std::size_t kPairingHead = 16;
constexpr std::size_t kMostPairingBytes = std::size_t{1} << 20;
constexpr std::uint32_t kMostComputed = 64;

void PutText(std::vector<std::uint8_t>& out, const QString& text) {
  QByteArray utf8 = text.toUtf8();
  if (utf8.size() > 0xFFFF) utf8.truncate(0xFFFF);
  // Kept as an index, not a pointer, because the resize may move the buffer. The length before the
  // text counts UTF-8 bytes, not characters.
  const std::size_t at = out.size();
  out.resize(at + 2 + std::size_t(utf8.size()));
  Put<std::uint16_t>(out.data() + at, std::uint16_t(utf8.size()));
  std::memcpy(out.data() + at + 2, utf8.constData(), std::size_t(utf8.size()));
}

// The first 16 bytes stay zero until the traces are in, as the block's size is known only then.
// Each trace is 8 fixed bytes, three texts, and a count followed by its value and name pairs;
// DecodePairing must take them in the same order.
std::vector<std::uint8_t> EncodePairing(const std::vector<RecordedComputed>& computed) {
  std::vector<std::uint8_t> out(kPairingHead, 0);
  for (const RecordedComputed& c : computed) {
    const std::size_t at = out.size();
    out.resize(at + 8, 0);
    out[at] = std::uint8_t(c.kind);
    out[at + 1] = c.channel;
    out[at + 2] = std::uint8_t((c.isSigned ? 1 : 0) | (c.highFirst ? 2 : 0));
    out[at + 3] = c.shift;
    out[at + 4] = c.width;
    PutText(out, c.name);
    PutText(out, c.expression);
    PutText(out, c.unit);
    const std::size_t n = out.size();
    out.resize(n + 4);
    Put<std::uint32_t>(out.data() + n, std::uint32_t(c.enumerators.size()));
    for (const auto& [value, name] : c.enumerators) {
      const std::size_t e = out.size();
      out.resize(e + 8);
      Put<std::int64_t>(out.data() + e, value);
      PutText(out, name);
    }
  }
  // Leaves room for the CRC and rounds up to a multiple of 8, so the chunks after the block stay
  // 8-byte aligned. 53 bytes become 64: 7 of padding and 4 of CRC; 52 become 56 with no padding.
  out.resize((out.size() + 4 + 7) / 8 * 8, 0);
  Put<std::uint32_t>(out.data(), kPairingMagic);
  Put<std::uint32_t>(out.data() + 4, std::uint32_t(out.size()));
  Put<std::uint32_t>(out.data() + 8, std::uint32_t(computed.size()));
  // Must come last, since it covers the magic, size and count filled in just above.
  Put<std::uint32_t>(out.data() + out.size() - 4, Crc32(out.data(), out.size() - 4));
  return out;
}

// Reads forward through [at, end), every read checked against end.
struct Cursor {
  const std::uint8_t* at;
  const std::uint8_t* end;
  bool ok = true;
  template <class T>
  T Take() {
    // Once a read fails, ok stays false and later reads return zeros without moving, so a caller
    // may take several fields in a row and test ok once.
    if (!ok || std::size_t(end - at) < sizeof(T)) {
      ok = false;
      return T{};
    }
    const T v = Get<T>(at);
    at += sizeof(T);
    return v;
  }
  QString Text() {
    const auto n = Take<std::uint16_t>();
    if (!ok || std::size_t(end - at) < n) {
      ok = false;
      return {};
    }
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(at), n);
    at += n;
    return s;
  }
};

// The traces of a pairing block of `size` bytes; false when it is not one the writer made.
bool DecodePairing(const std::uint8_t* b, std::size_t size, std::vector<RecordedComputed>& computed) {
  // The size test comes first because the other reads need the 16-byte head and the closing CRC to
  // be there.
  if (size < kPairingHead + 8 || size % 8 != 0 || Get<std::uint32_t>(b) != kPairingMagic ||
      Get<std::uint32_t>(b + 4) != size || Get<std::uint32_t>(b + 12) != 0 ||
      Get<std::uint32_t>(b + size - 4) != Crc32(b, size - 4))
    return false;
  const std::uint32_t count = Get<std::uint32_t>(b + 8);
  if (count == 0 || count > kMostComputed) return false;
  // Stops short of the CRC, so no text or count can run into it.
  Cursor in{b + kPairingHead, b + size - 4};
  std::vector<RecordedComputed> out(count);
  for (RecordedComputed& c : out) {
    const auto kind = in.Take<std::uint8_t>();
    c.channel = in.Take<std::uint8_t>();
    const auto flags = in.Take<std::uint8_t>();
    c.shift = in.Take<std::uint8_t>();
    c.width = in.Take<std::uint8_t>();
    const bool reservedZero = in.Take<std::uint8_t>() == 0 && in.Take<std::uint16_t>() == 0;
    // Unknown kinds, flags and nonzero reserved bytes are refused before the kind is cast to the
    // enum.
    if (!in.ok || !reservedZero || kind > std::uint8_t(RecordedComputed::Kind::kExpression) || (flags & ~3u) != 0)
      return false;
    c.kind = RecordedComputed::Kind(kind);
    c.isSigned = (flags & 1) != 0;
    c.highFirst = (flags & 2) != 0;
    // The words a trace uses must lie within the four channels, and its bits within one 16-bit
    // word: shift 8 with width 8 passes, shift 12 with width 8 reaches bit 20 and is refused.
    if (c.channel + c.Words() > 4 || c.width < 1 || c.width > 16 || c.shift + c.width > 16) return false;
    c.name = in.Text();
    c.expression = in.Text();
    c.unit = in.Text();
    const auto enumerators = in.Take<std::uint32_t>();
    // An enumerator takes at least 10 bytes, 8 for its value and 2 for the length of its name, so
    // 200 bytes left allow at most 20. This bounds the resize below by the data really present.
    if (!in.ok || enumerators > std::size_t(in.end - in.at) / 10) return false;
    c.enumerators.resize(enumerators);
    for (auto& [value, name] : c.enumerators) {
      value = in.Take<std::int64_t>();
      name = in.Text();
    }
    if (!in.ok) return false;
  }
  // What is left is the padding: fewer than 8 bytes, all zero.
  if (std::size_t(in.end - in.at) >= 8) return false;
  for (const std::uint8_t* p = in.at; p < in.end; ++p)
    if (*p != 0) return false;
  // Handed over only when the whole block was good; on any failure the caller's vector is
  // untouched.
  computed = std::move(out);
  return true;
}

}  // namespace

// The bytes a recording starts with: the header and, when there are computed traces, the pairing
// block. Both come from the same h, so the size stated in the header matches the block appended
// here.
std::vector<std::uint8_t> EncodeRecordingHead(const RecordingHeader& h) {
  const auto head = EncodeRecordingHeader(h);
  std::vector<std::uint8_t> out(head.begin(), head.end());
  if (!h.computed.empty()) {
    const std::vector<std::uint8_t> pairing = EncodePairing(h.computed);
    out.insert(out.end(), pairing.begin(), pairing.end());
  }
  return out;
}

std::array<std::uint8_t, kRecordingHeaderSize> EncodeRecordingHeader(const RecordingHeader& h) {
  std::array<std::uint8_t, kRecordingHeaderSize> out{};
  std::memcpy(out.data(), kRecordingMagic, 8);
  // Only a recording with computed traces needs the newer format: any other stays readable by
  // a program that knows version 1 alone.
  const bool paired = !h.computed.empty();
  // Encoded here just for its length, which the header needs to say where the chunks start.
  const std::size_t pairing = paired ? EncodePairing(h.computed).size() : 0;
  Put<std::uint32_t>(out.data() + kOffVersion, paired ? kRecordingVersion : kRecordingVersionUnpaired);
  Put<std::uint32_t>(out.data() + kOffHeaderSize, std::uint32_t(kRecordingHeaderSize + pairing));
  Put<std::uint32_t>(out.data() + kOffChunkFrames, h.chunkFrames);
  Put<std::uint32_t>(out.data() + kOffFlags, h.unsignedChannels & 0xF);
  Put<std::int64_t>(out.data() + kOffStart, h.startMicros);
  PutDouble(out.data() + kOffPeriod, h.periodSeconds);
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* at = out.data() + kOffChannels + std::size_t(c) * kChannelBytes;
    std::memcpy(at, h.channels[c].title.data(), 20);
    Put<std::uint32_t>(at + 20, h.channels[c].address);
    Put<std::int32_t>(at + 24, h.channels[c].enabled);
    PutDouble(out.data() + kOffScales + std::size_t(c) * 16, h.scales[c].scale);
    PutDouble(out.data() + kOffScales + std::size_t(c) * 16 + 8, h.scales[c].offset);
    std::memcpy(out.data() + kOffUnits + std::size_t(c) * 8, h.units[c].data(), 8);
  }
  // Computed after every other field, including the zero bytes that no field uses.
  Put<std::uint32_t>(out.data() + kOffHeaderCrc, Crc32(out.data(), kOffHeaderCrc));
  return out;
}

// Writes kChunkHeaderSize bytes to out. The payload must already be in its final form, as its
// bytes go into the CRC; it is not copied, so the caller writes it right after this header.
void EncodeChunkHeader(std::uint8_t* out, const RecordingChunk& c, std::uint32_t sequence,
                       const std::uint8_t* payload, std::size_t payloadBytes) {
  std::memset(out, 0, kChunkHeaderSize);
  Put<std::uint32_t>(out, kChunkMagic);
  Put<std::uint16_t>(out + kOffKind, std::uint16_t(c.kind));
  Put<std::uint16_t>(out + kOffReason, std::uint16_t(c.reason));
  Put<std::uint32_t>(out + kOffSequence, sequence);
  Put<std::uint32_t>(out + kOffCount, c.frameCount);
  Put<std::uint64_t>(out + kOffFirstFrame, c.firstFrame);
  Put<std::uint64_t>(out + kOffFirstX, c.firstX);
  Put<std::uint64_t>(out + kOffMissing, c.missing);
  Put<std::uint32_t>(out + kOffGapMillis, c.gapMillis);
  std::uint32_t crc = Crc32(out, kOffChunkCrc);
  crc = Crc32(payload, payloadBytes, crc);
  Put<std::uint32_t>(out + kOffChunkCrc, crc);
}

QString DamagedRecordingReason(std::uint64_t frames, std::uint64_t lostBytes, std::uint64_t lostFrames) {
  return QStringLiteral("The recording is damaged or was cut short after frame %1: the last %2 bytes "
                        "(about %3 frames) could not be read. Everything before them is shown.")
      .arg(Count(frames), Count(lostBytes), Count(lostFrames));
}

// Joins one sentence per kind of damage, in a fixed order. Gaps with any reason other than
// kDamaged belong to the recording and are not reported here. The scan must have set its flags and
// lost counts before calling it.
QString RecordingScanReason(const RecordingScan& s) {
  QStringList parts;
  if (s.headerDamaged)
    parts << QStringLiteral("The recording's header is damaged: its channel titles, addresses, sampling period, "
                            "scaling and units could not be trusted and are not shown.");
  if (s.pairingDamaged)
    parts << QStringLiteral("The recording's variables and derived channels could not be read: its channels are "
                            "shown as they were recorded.");
  std::uint64_t skipped = 0, missing = 0;
  for (const RecordingChunk& c : s.chunks)
    if (c.kind == ChunkKind::kGap && c.reason == GapReason::kDamaged) {
      ++skipped;
      missing += c.missing;
    }
  if (skipped > 0)
    parts << QStringLiteral("%1 damaged part%2 of the recording (about %3 frames) could not be read and %4 shown as "
                            "gaps.")
                 .arg(Count(skipped), skipped == 1 ? QString() : QStringLiteral("s"), Count(missing),
                      skipped == 1 ? QStringLiteral("is") : QStringLiteral("are"));
  if (s.lostBytes > 0) parts << DamagedRecordingReason(s.frames, s.lostBytes, s.lostFrames);
  return parts.join(QLatin1Char(' '));
}

namespace {

// The chunk at `at` when it is whole and its CRC holds.
bool ReadChunk(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint32_t capacity,
               RecordingChunk& chunk, std::uint32_t& sequence) {
  // The room left is compared by subtraction, so a large count cannot overflow a sum; this needs
  // at <= size, which the scan's loops ensure. The outputs are written only after the CRC has
  // matched.
  if (size - at < kChunkHeaderSize) return false;
  const std::uint8_t* c = data + at;
  if (!Plausible(c, capacity)) return false;
  const std::uint32_t count = Get<std::uint32_t>(c + kOffCount);
  const std::size_t payload = std::size_t(count) * kRecordedFrameSize;
  if (size - at - kChunkHeaderSize < payload) return false;
  std::uint32_t crc = Crc32(c, kOffChunkCrc);
  crc = Crc32(c + kChunkHeaderSize, payload, crc);
  if (crc != Get<std::uint32_t>(c + kOffChunkCrc)) return false;
  chunk.kind = ChunkKind(Get<std::uint16_t>(c + kOffKind));
  chunk.reason = GapReason(Get<std::uint16_t>(c + kOffReason));
  chunk.frameCount = count;
  chunk.firstFrame = Get<std::uint64_t>(c + kOffFirstFrame);
  chunk.firstX = Get<std::uint64_t>(c + kOffFirstX);
  chunk.missing = Get<std::uint64_t>(c + kOffMissing);
  chunk.gapMillis = Get<std::uint32_t>(c + kOffGapMillis);
  chunk.payloadOffset = at + kChunkHeaderSize;
  sequence = Get<std::uint32_t>(c + kOffSequence);
  return true;
}

// A scan its visitor stopped: what it found so far is no finding.
RecordingScan Stopped(RecordingScan s) {
  s.error = RecordingError::kCancelled;
  s.reason.clear();
  return s;
}

}  // namespace

// Checks the header first, then follows the chunks from headerBytes on. The visitor gets each
// chunk in file order, made-up gaps included, and returning false ends the scan as kCancelled.
// Damage is not an error: error keeps its default while damaged, lostBytes and reason tell what is
// wrong.
RecordingScan ScanRecordingBytes(const std::uint8_t* data, std::size_t size, const ChunkVisitor& visit) {
  RecordingScan s;
  if (size < kRecordingHeaderSize || std::memcmp(data, kRecordingMagic, 8) != 0) {
    s.error = RecordingError::kNotARecording;
    s.reason = QStringLiteral("This is not a Trelvik recording.");
    return s;
  }
  RecordingHeader& h = s.header;
  h.version = Get<std::uint32_t>(data + kOffVersion);
  // A newer program may lay out everything after the version differently: say so rather than
  // guess, even when its header would not check here.
  if (h.version > kRecordingVersion) {
    s.error = RecordingError::kFutureVersion;
    s.reason = QStringLiteral("This recording was made by a newer version of Trelvik (format version %1; this "
                              "version reads format version %2). Please update Trelvik to open it.")
                   .arg(h.version)
                   .arg(kRecordingVersion);
    return s;
  }
  h.chunkFrames = Get<std::uint32_t>(data + kOffChunkFrames);
  // Version 1 is the 256 bytes alone; version 2 adds its pairing block (a multiple of 8 bytes)
  // and says where the chunks start.
  const std::uint32_t headerSize = Get<std::uint32_t>(data + kOffHeaderSize);
  const bool sizeFits = h.version == kRecordingVersionUnpaired
                            ? headerSize == kRecordingHeaderSize
                            : headerSize >= kRecordingHeaderSize + kPairingHead + 8 && headerSize % 8 == 0 &&
                                  headerSize - kRecordingHeaderSize <= kMostPairingBytes && headerSize <= size;
  // These fields are needed to find and bound the chunks, so without sensible values the recording
  // is refused outright instead of being opened as damaged.
  if (h.version == 0 || !sizeFits || h.chunkFrames == 0 || h.chunkFrames > kRecordingChunkFrames) {
    s.error = RecordingError::kNotARecording;
    s.reason = QStringLiteral("The recording's header is damaged; it cannot be opened.");
    return s;
  }
  s.headerBytes = headerSize;
  // The block has its own CRC, so it is decoded whether or not the header's CRC holds, and its
  // failure does not stop the scan.
  if (h.version >= kRecordingVersion &&
      !DecodePairing(data + kRecordingHeaderSize, headerSize - kRecordingHeaderSize, h.computed)) {
    // The frames do not depend on it: they open as raw channels, and the user is told.
    h.computed.clear();
    s.pairingDamaged = true;
  }
  if (Get<std::uint32_t>(data + kOffHeaderCrc) != Crc32(data, kOffHeaderCrc)) {
    // The layout above is checked by the chunks that follow (each has its own CRC); what only
    // the header's CRC vouched for is left at its defaults.
    s.headerDamaged = true;
    // The stored value cannot be relied on here, so the largest permitted one is used; a smaller
    // wrong one would make good chunks look implausible.
    h.chunkFrames = kRecordingChunkFrames;
    for (int c = 0; c < 4; ++c) {
      const QByteArray title = QStringLiteral("CH%1").arg(c + 1).toLatin1();
      std::memcpy(h.channels[c].title.data(), title.constData(), std::size_t(title.size()));
      h.channels[c].enabled = 1;
    }
  } else {
    h.unsignedChannels = Get<std::uint32_t>(data + kOffFlags) & 0xF;
    h.startMicros = Get<std::int64_t>(data + kOffStart);
    h.periodSeconds = GetDouble(data + kOffPeriod);
    for (int c = 0; c < 4; ++c) {
      const std::uint8_t* at = data + kOffChannels + std::size_t(c) * kChannelBytes;
      std::memcpy(h.channels[c].title.data(), at, 20);
      // The 20 bytes in the file may lack a terminator, so one is forced.
      h.channels[c].title[19] = '\0';
      h.channels[c].address = Get<std::uint32_t>(at + 20);
      h.channels[c].enabled = Get<std::int32_t>(at + 24);
      h.scales[c].scale = GetDouble(data + kOffScales + std::size_t(c) * 16);
      h.scales[c].offset = GetDouble(data + kOffScales + std::size_t(c) * 16 + 8);
      std::memcpy(h.units[c].data(), data + kOffUnits + std::size_t(c) * 8, 8);
    }
  }

  std::size_t at = headerSize;
  std::uint32_t sequence = 0;  // the next chunk's, as the writer numbered them
  std::uint64_t written = 0;   // the next frame's index as the writer numbered them
  std::uint64_t frame = 0;     // ours: frames are numbered without holes over the good chunks
  std::uint64_t nextX = 0;
  bool ended = false;
  // A chunk that continues the recording: frames numbered on from the last good one (or later,
  // after skipped chunks) and X never running backwards. One that says otherwise was not
  // written after the chunks before it, whatever its CRC.
  auto continues = [&](const RecordingChunk& c, std::uint32_t seq, bool exact) {
    // With exact, the chunk must carry the very next sequence and frame number. After a search at
    // least one chunk has been lost, so the sequence must be beyond the expected one: when 5 is
    // due, a later chunk 6 is accepted and another 5 is not. The first good frames may start at
    // any X.
    if (exact ? (seq != sequence || c.firstFrame != written) : (seq <= sequence || c.firstFrame < written)) return false;
    return c.kind != ChunkKind::kFrames || frame == 0 || c.firstX >= nextX;
  };
  while (at < size && !ended) {
    RecordingChunk chunk;
    std::uint32_t seq = 0;
    // Both tests are needed: the CRC shows that a chunk is intact, the numbering that it belongs
    // at this place.
    if (!ReadChunk(data, size, at, h.chunkFrames, chunk, seq) || !continues(chunk, seq, true)) {
      // Every chunk has its own magic, sequence and CRC: look for the next good one further
      // on (chunks start 8-byte aligned) and show what lies between as a gap.
      std::size_t p = at + 8;
      bool found = false;
      for (; p < size && size - p >= kChunkHeaderSize; p += 8) {
        // The cheap magic test keeps the search from summing a possible payload at each 8-byte
        // step.
        if (Get<std::uint32_t>(data + p) != kChunkMagic) continue;
        if (ReadChunk(data, size, p, h.chunkFrames, chunk, seq) && continues(chunk, seq, false)) {
          found = true;
          break;
        }
      }
      // at still points to where the trouble began, so everything from there on is counted as the
      // lost tail below.
      if (!found) break;
      RecordingChunk gap;
      gap.kind = ChunkKind::kGap;
      gap.reason = GapReason::kDamaged;
      gap.firstFrame = frame;
      gap.firstX = chunk.kind == ChunkKind::kFrames ? chunk.firstX : std::max(nextX, chunk.firstX);
      // In the writer's numbering: if frame 3000 was due and the next good chunk starts at 5000,
      // 2000 are missing. The gap's firstFrame uses our own numbering, which does not advance over
      // it.
      gap.missing = chunk.firstFrame - written;
      gap.payloadOffset = at;
      s.chunks.push_back(gap);
      if (visit && !visit(gap, data + at)) return Stopped(std::move(s));
      if (chunk.kind == ChunkKind::kFrames) nextX = std::max(nextX, chunk.firstX);
      s.damaged = true;
      at = p;
      // The writer's counters jump to the chunk just found, while frame stays, so the good frames
      // remain numbered without holes. This must happen before firstFrame is replaced by ours
      // below.
      sequence = seq;
      written = chunk.firstFrame;
    }
    const std::uint64_t count = chunk.frameCount;
    chunk.firstFrame = frame;
    // X moves on by one per frame: 50 frames from X 100 make 150 the lowest X the next frames may
    // start at.
    if (chunk.kind == ChunkKind::kFrames) nextX = chunk.firstX + count;
    else if (chunk.kind == ChunkKind::kGap) nextX = std::max(nextX, chunk.firstX);
    ended = chunk.kind == ChunkKind::kEnd;
    frame += count;
    written += count;
    ++sequence;
    at = chunk.payloadOffset + count * kRecordedFrameSize;
    s.chunks.push_back(chunk);
    if (visit && !visit(chunk, data + chunk.payloadOffset)) return Stopped(std::move(s));
  }
  s.frames = frame;
  s.goodBytes = at;
  s.closedCleanly = ended;
  // Also true when bytes follow the end chunk: they are reported as lost although closedCleanly is
  // set.
  if (at < size) {
    s.damaged = true;
    s.lostBytes = size - at;
    // What the tail held, as far as its chunk headers can still be followed; the rest counted
    // at 8 bytes a frame.
    std::size_t t = at;
    // CRCs are not checked here, as this only estimates a number for the message. Each turn moves
    // t by at least a header, so the loop ends.
    while (size - t >= kChunkHeaderSize && Plausible(data + t, h.chunkFrames)) {
      const std::size_t payload = std::size_t(Get<std::uint32_t>(data + t + kOffCount)) * kRecordedFrameSize;
      const std::size_t left = size - t - kChunkHeaderSize;
      // A chunk cut short counts only for what is there: with 10000 bytes left of a 32768-byte
      // payload, 1250 frames of 8 bytes.
      s.lostFrames += std::min(payload, left) / kRecordedFrameSize;
      t += kChunkHeaderSize + std::min(payload, left);
    }
    if (size - t >= kChunkHeaderSize) s.lostFrames += (size - t) / kRecordedFrameSize;
  }
  s.damaged = s.damaged || s.headerDamaged || s.pairingDamaged;
  // Built last, from the flags, gaps and lost counts collected above.
  if (s.damaged) s.reason = RecordingScanReason(s);
  return s;
}

RecordingReader::~RecordingReader() = default;

// The chunk lists hold offsets into the mapping, so they are cleared together with it.
void RecordingReader::Unmap() {
  file_.Close();
  data_ = nullptr;
  size_ = 0;
  scan_ = {};
  frameChunks_.clear();
}

RecordingError RecordingReader::Map(const QString& path) {
  Unmap();
  // Held apart from scan_, which Unmap has just reset; on failure the error and the system's
  // reason are put there for the caller.
  QString reason;
  if (!file_.Open(path, &reason)) {
    scan_.error = RecordingError::kCannotOpen;
    scan_.reason = reason;
    return scan_.error;
  }
  data_ = file_.data();
  size_ = file_.size();
  return RecordingError::kNone;
}

// Maps the file and scans all of it, passing each chunk to visit on the way. A damaged recording
// still opens, with the details in the scan.
RecordingError RecordingReader::Open(const QString& path, const ChunkVisitor& visit) {
  if (Map(path) != RecordingError::kNone) return scan_.error;
  file_.AdviseSequential();  // the scan reads it once, front to back
  // The pages the scan has passed are let go every so often (the system keeps them cached):
  // a scan of gigabytes costs no more resident memory than a few megabytes.
  constexpr std::size_t kRelease = std::size_t{32} << 20;
  std::size_t released = 0;
  auto visitAndRelease = [&](const RecordingChunk& c, const std::uint8_t* payload) {
    if (visit && !visit(c, payload)) return false;
    // The scan hands out chunks with rising payload offsets, so the subtraction cannot wrap. The
    // visitor runs first, while the pages of its payload are still likely to be resident.
    if (c.payloadOffset - released >= kRelease) {
      file_.Release(released, std::size_t(c.payloadOffset) - released);
      released = std::size_t(c.payloadOffset);
    }
    return true;
  };
  // An empty file has no mapped bytes; this gives the scan a valid pointer to go with a size of 0.
  static const std::uint8_t kEmpty = 0;
  scan_ = ScanRecordingBytes(data_ ? data_ : &kEmpty, size_, visitAndRelease);
  file_.Release(0, size_);
  file_.AdviseNormal();
  for (const RecordingChunk& c : scan_.chunks)
    if (c.kind == ChunkKind::kFrames) frameChunks_.push_back(c);
  return scan_.error;
}

// Takes over the result of an earlier scan without reading the chunks again. The scan must belong
// to this same file, as only its length is compared; a file that has grown since is accepted, and
// its new bytes are not seen.
RecordingError RecordingReader::OpenScanned(const QString& path, RecordingScan scan) {
  if (Map(path) != RecordingError::kNone) return scan_.error;
  if (scan.error != RecordingError::kNone || size_ < scan.goodBytes) {
    Unmap();
    scan_.error = RecordingError::kNotARecording;
    scan_.reason = QStringLiteral("This is not a Trelvik recording.");
    return scan_.error;
  }
  scan_ = std::move(scan);
  for (const RecordingChunk& c : scan_.chunks)
    if (c.kind == ChunkKind::kFrames) frameChunks_.push_back(c);
  return scan_.error;
}

// The last chunk that starts at or before frame: with starts at 0, 4096 and 8192, frame 5000 gives
// 1. The list must not be empty; its first chunk starts at frame 0, so the - 1 cannot go below
// zero.
std::size_t RecordingReader::ChunkOf(std::uint64_t frame) const {
  auto it = std::upper_bound(frameChunks_.begin(), frameChunks_.end(), frame,
                             [](std::uint64_t f, const RecordingChunk& c) { return f < c.firstFrame; });
  return std::size_t(it - frameChunks_.begin()) - 1;
}

bool RecordingReader::ReadFrames(std::uint64_t first, std::size_t n, RecordedFrame* out) const {
  // Written as a subtraction so that first + n cannot overflow. Asking for no frames exactly at
  // the end is allowed and does nothing.
  if (first > scan_.frames || n > scan_.frames - first) return false;
  while (n > 0) {
    const RecordingChunk& c = frameChunks_[ChunkOf(first)];
    const std::uint64_t in = first - c.firstFrame;
    // A request may span chunks, whose payloads are separated by headers: 200 frames from 4000 in
    // a chunk that ends before 4096 take 96 here and 104 in the next turn.
    const std::size_t take = std::size_t(std::min<std::uint64_t>(n, c.frameCount - in));
    const std::uint8_t* src = data_ + c.payloadOffset + in * kRecordedFrameSize;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    std::memcpy(out, src, take * kRecordedFrameSize);
#else
    for (std::size_t i = 0; i < take; ++i)
      for (int ch = 0; ch < 4; ++ch) out[i][ch] = qFromLittleEndian<std::int16_t>(src + i * 8 + ch * 2);
#endif
    out += take;
    first += take;
    n -= take;
  }
  return true;
}

// X of a frame, counted on from its chunk's firstX. Only the lookup is limited to the last frame,
// so a frame past the end continues the last chunk: with firstFrame 4096 and firstX 5000, frame
// 4100 gives 5004. Without frame chunks X is the frame number itself.
std::uint64_t RecordingReader::XOf(std::uint64_t frame) const {
  if (frameChunks_.empty()) return frame;
  const RecordingChunk& c = frameChunks_[ChunkOf(std::min(frame, scan_.frames ? scan_.frames - 1 : 0))];
  return c.firstX + (frame - c.firstFrame);
}

// Gaps in file order, both those stored in the recording and those the scan put in place of
// damaged parts.
std::vector<RecordingChunk> RecordingReader::Gaps() const {
  std::vector<RecordingChunk> gaps;
  for (const RecordingChunk& c : scan_.chunks)
    if (c.kind == ChunkKind::kGap) gaps.push_back(c);
  return gaps;
}

QString RecordingFileName(const QString& folder, std::int64_t startMicros) {
  // Microseconds are cut to milliseconds and shown in local time. The name resolves whole seconds,
  // so two recordings started within the same second in one folder get the same name.
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(startMicros / 1000);
  return QDir(folder).filePath(t.toString(QStringLiteral("'trelvik-'yyyy-MM-dd_HH-mm-ss'.'")) +
                               QLatin1String(kRecordingSuffix));
}
