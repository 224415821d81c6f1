#pragma once
// Recordings (".tvr"): every frame of a run, as received, streamed to disk. Little-endian,
// fixed layouts, a version number; see the README for the byte-level description.
//
//   file header   256 bytes: magic, version, the chunk capacity, start time, sampling period,
//                 the four channel headers and scalings; CRC-32 of its first 252 bytes last.
//                 Version 2 goes on with the pairing block (the computed traces, their own
//                 CRC-32 last); the header's size says where the chunks start.
//   chunks        one after another, each a 48-byte chunk header and its frames (8 bytes a
//                 frame, channel 1 first), CRC-32 over both. A chunk holds at most
//                 kRecordingChunkFrames frames, all at consecutive X. Kinds: frames, a gap
//                 (the device went away, or the recording fell behind and frames were
//                 dropped from it) and the end of a recording that was closed cleanly.
//
// The file is only ever appended to, so a crash, a power cut or a full disk costs at most the
// chunk being written. Each frame's payload starts 8-byte aligned, so a memory-mapped reader
// can take the frames in place; with the chunk table (chunk → first frame, its file offset)
// frames are addressable by their index in the recording.
#include <QString>
#include <array>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/ChannelHeader.h"
#include "files/MappedFile.h"

using RecordedFrame = std::array<std::int16_t, 4>;  // the layout of a sample frame, channel 1 first

inline constexpr char kRecordingMagic[8] = {'T', 'R', 'E', 'L', 'V', 'R', 'E', 'C'};
// The newest format this program reads and writes. A recording without computed traces is still
// written as version 1, byte for byte as before; version 2 adds the pairing block after the
// 256-byte header, which a reader of version 1 refuses as made by a newer program.
inline constexpr std::uint32_t kRecordingVersion = 2;
inline constexpr std::uint32_t kRecordingVersionUnpaired = 1;
inline constexpr std::size_t kRecordingHeaderSize = 256;
inline constexpr std::size_t kChunkHeaderSize = 48;
inline constexpr std::uint32_t kChunkMagic = 0x4B435654;  // "TVCK" in the file
inline constexpr std::uint32_t kRecordingChunkFrames = 8192;  // 64 KiB of frames
inline constexpr std::size_t kRecordedFrameSize = 8;
inline constexpr const char* kRecordingSuffix = "tvr";

enum class ChunkKind : std::uint16_t { kFrames = 1, kGap = 2, kEnd = 3 };
// Why a gap chunk was written.
// kDamaged is never written: the reader puts such a gap where it had to skip damaged chunks.
enum class GapReason : std::uint16_t { kUnknown = 0, kDeviceAway = 1, kRecordingBehind = 2, kDamaged = 3 };

struct ChannelScale {
  double scale = 0;   // units per count; 0: not known (raw values)
  double offset = 0;  // units at count 0
};

// A trace computed from the recording's channels, as the window made it when the recording was
// written: a variable composed from its channels' words, or a derived channel's expression.
struct RecordedComputed {
  // The same numbers as symbols::ComposeKind for the first five.
  enum class Kind : std::uint8_t { kWord = 0, kInt32 = 1, kUint32 = 2, kFloat32 = 3, kBits = 4, kExpression = 5 };
  Kind kind = Kind::kWord;
  std::uint8_t channel = 0;  // the first of its channels, 0..3 (an expression: 0)
  bool isSigned = false;     // kWord and kBits: sign-extended
  bool highFirst = false;    // two words: the first channel carries the high half
  std::uint8_t shift = 0;    // kBits: the lowest bit taken
  std::uint8_t width = 16;   // kBits: how many bits, 1..16
  QString name;              // the variable's name, or the derived channel's title
  QString expression;        // kExpression: over ch1 .. ch4 in their units
  QString unit;
  using Enumerators = std::vector<std::pair<std::int64_t, QString>>;
  Enumerators enumerators;  // an enum's names by value
  int Words() const { return kind == Kind::kInt32 || kind == Kind::kUint32 || kind == Kind::kFloat32 ? 2 : 1; }
  bool operator==(const RecordedComputed&) const = default;
};

struct RecordingHeader {
  // As read (the writer derives it: 2 when `computed` is not empty, else 1).
  std::uint32_t version = kRecordingVersionUnpaired;
  std::uint32_t chunkFrames = kRecordingChunkFrames;
  std::uint32_t unsignedChannels = 0;  // bit c: channel c's samples are unsigned 16-bit
  std::int64_t startMicros = 0;      // start time, microseconds since 1970-01-01 UTC
  double periodSeconds = 0;          // the MPU's sampling period; 0: not known
  std::array<ChannelHeader, 4> channels{};
  std::array<ChannelScale, 4> scales{};
  std::array<std::array<char, 8>, 4> units{};  // UTF-8, zero-padded (not terminated when 8 long)
  std::vector<RecordedComputed> computed;      // in the order they were defined (version 2)
};

// One chunk as the reader found it.
struct RecordingChunk {
  ChunkKind kind = ChunkKind::kFrames;
  GapReason reason = GapReason::kUnknown;
  std::uint32_t frameCount = 0;
  std::uint64_t firstFrame = 0;   // index of its first frame in the recording (gaps hold none)
  std::uint64_t firstX = 0;       // X of its first frame (for a gap: of the frame after it)
  std::uint64_t missing = 0;      // gap: frames known to be missing (0: not known)
  std::uint32_t gapMillis = 0;    // gap: how long the device was away (0: not known)
  std::uint64_t payloadOffset = 0;  // file offset of the frames
};

// Byte layouts shared by the writer and the reader. The first 256 bytes of the header (version
// and header size as h.computed asks), and all of it: those and the pairing block, if any.
std::array<std::uint8_t, kRecordingHeaderSize> EncodeRecordingHeader(const RecordingHeader& h);
std::vector<std::uint8_t> EncodeRecordingHead(const RecordingHeader& h);
void EncodeChunkHeader(std::uint8_t* out, const RecordingChunk& c, std::uint32_t sequence,
                       const std::uint8_t* payload, std::size_t payloadBytes);
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t n, std::uint32_t crc = 0);

enum class RecordingError {
  kNone,
  kCannotOpen,     // the system's reason in reason()
  kNotARecording,  // too short, wrong magic, or a damaged header
  kFutureVersion,  // made by a newer program
  kCancelled,      // the scan was stopped by its visitor: nothing of it is to be used
};

// What opening found. Damage opens all the same (error kNone) with `damaged` set: a damaged
// chunk is skipped and shown as a gap (kDamaged), a cut or damaged tail is left out, and a
// header whose CRC fails is read for its layout alone, its descriptive fields left at their
// defaults. Only a file whose layout cannot be read is refused.
struct RecordingScan {
  RecordingError error = RecordingError::kNone;
  QString reason;  // the message for the user when error != kNone or damaged
  RecordingHeader header;
  std::vector<RecordingChunk> chunks;  // the good ones, in file order, and gaps for skipped ones
  std::uint64_t frames = 0;            // in the good chunks
  std::uint64_t goodBytes = 0;         // the file up to the end of the last good chunk
  bool damaged = false;                // something of the file could not be used
  bool headerDamaged = false;          // titles, addresses, period, scaling and units are defaults
  bool pairingDamaged = false;         // version 2's pairing block could not be read: no computed traces
  std::uint64_t headerBytes = kRecordingHeaderSize;  // where the first chunk starts
  std::uint64_t lostBytes = 0;         // the unusable tail
  std::uint64_t lostFrames = 0;        // about: what the unusable tail held
  bool closedCleanly = false;          // the last good chunk is an end chunk
};

// Called on each good chunk as a scan passes it, with its payload in place: what a summary of
// the frames is built from in the same pass. False stops the scan (kCancelled).
using ChunkVisitor = std::function<bool(const RecordingChunk& chunk, const std::uint8_t* payload)>;

// Checks the header and every chunk in order (structure and CRC-32) up to the first one that
// fails. Never reads outside [data, data + size) and allocates only per chunk found.
RecordingScan ScanRecordingBytes(const std::uint8_t* data, std::size_t size, const ChunkVisitor& visit = {});
// The user's message for a recording whose good part ends after `frames`.
QString DamagedRecordingReason(std::uint64_t frames, std::uint64_t lostBytes, std::uint64_t lostFrames);
// The user's message for whatever damage the scan found (empty when none): the header, the
// skipped chunks (from their kDamaged gaps) and the tail.
QString RecordingScanReason(const RecordingScan& scan);

// A recording opened read-only through a memory mapping: nothing is loaded; frames are read in
// place by their index.
class RecordingReader {
 public:
  RecordingReader() = default;
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // kNone when the recording (or its good part) can be read; scan().reason says the rest.
  // The scan reads the whole file once; its pages are let go behind it, so that a long
  // recording does not stay resident.
  RecordingError Open(const QString& path, const ChunkVisitor& visit = {});
  // Maps the recording and takes `scan` as what scanning it found (kept from an earlier scan),
  // reading none of it. kNotARecording when the file is shorter than the scan's good part.
  RecordingError OpenScanned(const QString& path, RecordingScan scan);
  const RecordingScan& scan() const { return scan_; }
  const RecordingHeader& header() const { return scan_.header; }
  std::uint64_t FrameCount() const { return scan_.frames; }
  // The frames' chunks only, with their first frame index ascending (gaps and end left out).
  const std::vector<RecordingChunk>& FrameChunks() const { return frameChunks_; }
  // Copies frames first .. first + n - 1; false when they lie outside the recording.
  bool ReadFrames(std::uint64_t first, std::size_t n, RecordedFrame* out) const;
  // The X of frame i (gaps with a known period move X on).
  std::uint64_t XOf(std::uint64_t frame) const;
  // Index into FrameChunks() of the chunk holding frame (< FrameCount()).
  std::size_t FrameChunkOf(std::uint64_t frame) const { return ChunkOf(frame); }
  // The gap chunks, in order.
  std::vector<RecordingChunk> Gaps() const;
  // Lets go of the pages of the file this process holds (the system keeps them cached): what
  // was read stays cheap to read again without counting against this process.
  void ReleasePages() const { file_.Release(0, size_); }
  // The mapped bytes (for a summary built over the file).
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t ChunkOf(std::uint64_t frame) const;
  RecordingError Map(const QString& path);
  void Unmap();
  MappedFile file_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  RecordingScan scan_;
  std::vector<RecordingChunk> frameChunks_;
};

// "trelvik-2026-12-16_15-44-11.tvr" in `folder` for a start at `startMicros` (local time).
QString RecordingFileName(const QString& folder, std::int64_t startMicros);
