#include "files/RecordingView.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/AtomicFile.h"
#include "files/MappedFile.h"
#include "files/RecordingComputed.h"
#include "files/TaskProgress.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The summary file. Little-endian; every block holds the four channels' {min, max} as int16
// (16 bytes). Written front to back as the scan goes, so the finest level comes first and what
// only the end of the scan knows last:
//   levels            from byte 0, the finest first.
//   block CRCs        4 bytes per kGroupBytes of the levels (the last group may be short): the
//                     CRC-32 of that group, checked at open, so that damaged blocks are never
//                     drawn; a summary that fails is built again.
//   chunk table       48 bytes a chunk: what the recording's scan found, so that it needs no
//                     second reading.
//   trailer 128 bytes magic, version, what the summary was made from (the recording's size,
//                     the CRC-32 of its header and of its last good chunk's header), the scan's
//                     findings, the chunk count, where the chunk table starts, the file's size,
//                     the group size; CRC-32 over the trailer's first 124 bytes, the block CRCs
//                     and the chunk table last.
constexpr char kMagic[8] = {'T', 'R', 'E', 'L', 'V', 'S', 'U', 'M'};
constexpr std::uint32_t kVersion = 2;  // 1: no block CRCs (rebuilt when found)
constexpr std::uint32_t kGroupBytes = 1 << 16;
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kChunkEntry = 48;
constexpr std::size_t kBlockBytes = 16;
constexpr std::uint32_t kFlagDamaged = 1, kFlagClosed = 2;

template <class T>
void Put(std::uint8_t* at, T v) {
  qToLittleEndian(v, at);
}
template <class T>
T Get(const std::uint8_t* at) {
  return qFromLittleEndian<T>(at);
}

// The CRC-32 of each kGroupBytes of the levels, as they are written.
struct GroupCrcs {
  std::vector<std::uint8_t> table;  // little-endian, as in the file
  std::uint32_t crc = 0;
  std::size_t filled = 0;
  void Add(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
      const std::size_t take = std::min<std::size_t>(n, kGroupBytes - filled);
      crc = Crc32(p, take, crc);
      p += take;
      n -= take;
      filled += take;
      if (filled == kGroupBytes) Close();
    }
  }
  void Close() {
    if (filled == 0) return;
    table.resize(table.size() + 4);
    qToLittleEndian(crc, table.data() + table.size() - 4);
    crc = 0;
    filled = 0;
  }
};

std::uint64_t GroupCount(std::uint64_t levelBytes) { return (levelBytes + kGroupBytes - 1) / kGroupBytes; }

struct Made {
  std::uint64_t recordingSize = 0;
  std::uint32_t headerCrc = 0;
  std::uint32_t lastChunkCrc = 0;
};

// What ties a summary to its recording, read from the recording's mapping.
Made MadeFrom(const RecordingReader& r) {
  Made m;
  m.recordingSize = r.size();
  // Over the header without its own CRC: a CRC over bytes that end in their CRC is the same
  // for every header.
  if (r.size() >= kRecordingHeaderSize) m.headerCrc = Crc32(r.data(), kRecordingHeaderSize - 4);
  const auto& chunks = r.scan().chunks;
  if (!chunks.empty() && chunks.back().payloadOffset >= kChunkHeaderSize && chunks.back().payloadOffset <= r.size())
    m.lastChunkCrc = Crc32(r.data() + chunks.back().payloadOffset - kChunkHeaderSize, kChunkHeaderSize);
  return m;
}

std::vector<std::uint64_t> LevelBlocks(std::uint64_t frames) {
  std::vector<std::uint64_t> blocks;
  if (frames == 0) return blocks;
  std::uint64_t size = std::uint64_t{1} << RecordingView::kBaseShift;
  for (;;) {
    const std::uint64_t n = (frames + size - 1) / size;
    blocks.push_back(n);
    if (n <= 1) break;
    size <<= RecordingView::kLevelShift;
  }
  return blocks;
}

// {min, max} of the four channels of n (1..32) frames, as a block entry.
void SummariseFrames(const std::int16_t* f, std::size_t n, std::int16_t* out) {
#if defined(__SSE2__)
  if (n == 32) {
    // Two frames a register: lanes 0-3 and 4-7 hold the channels; fold the halves at the end.
    const auto* p = reinterpret_cast<const __m128i*>(f);
    __m128i lo = _mm_loadu_si128(p), hi = lo;
    for (int i = 1; i < 16; ++i) {
      const __m128i v = _mm_loadu_si128(p + i);
      lo = _mm_min_epi16(lo, v);
      hi = _mm_max_epi16(hi, v);
    }
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 2, 3, 2)));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, hi));
    return;
  }
#endif
  for (int c = 0; c < 4; ++c) {
    std::int16_t lo = f[c], hi = f[c];
    for (std::size_t i = 1; i < n; ++i) {
      lo = std::min(lo, f[i * 4 + c]);
      hi = std::max(hi, f[i * 4 + c]);
    }
    out[2 * c] = lo;
    out[2 * c + 1] = hi;
  }
}

// Entries of the next level from n entries of this one, 16 to one.
void FoldLevel(const std::int16_t* in, std::uint64_t n, std::int16_t* out) {
  for (std::uint64_t g = 0; g * 16 < n; ++g) {
    const std::uint64_t take = std::min<std::uint64_t>(16, n - g * 16);
    const std::int16_t* e = in + g * 16 * 8;
    std::int16_t* o = out + g * 8;
#if defined(__SSE2__)
    const auto* p = reinterpret_cast<const __m128i*>(e);
    __m128i lo = _mm_loadu_si128(p), hi = lo;
    for (std::uint64_t i = 1; i < take; ++i) {
      const __m128i v = _mm_loadu_si128(p + i);
      lo = _mm_min_epi16(lo, v);
      hi = _mm_max_epi16(hi, v);
    }
    // Even lanes are minima, odd ones maxima.
    const __m128i even = _mm_set1_epi32(0xFFFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_and_si128(even, lo), _mm_andnot_si128(even, hi)));
#else
    std::memcpy(o, e, kBlockBytes);
    for (std::uint64_t i = 1; i < take; ++i)
      for (int c = 0; c < 4; ++c) {
        o[2 * c] = std::min(o[2 * c], e[i * 8 + 2 * c]);
        o[2 * c + 1] = std::max(o[2 * c + 1], e[i * 8 + 2 * c + 1]);
      }
#endif
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RecordingView

RecordingView::RecordingView() {
  for (int c = 0; c < 4; ++c) {
    channels_[c].view_ = this;
    channels_[c].channel_ = c;
  }
}

RecordingView::~RecordingView() { Close(); }

void RecordingView::Close() {
  computed_.clear();
  map_.reset();
  memory_.clear();
  memory_.shrink_to_fit();
  levelBlocks_.clear();
  levelData_.clear();
  from_ = SummaryFrom::kNone;
  summaryPath_.clear();
}

QString RecordingView::SummaryPathBeside(const QString& recording) { return recording + QStringLiteral(".sum"); }

QString RecordingView::SummaryPathInCache(const QString& recording) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (folder.isEmpty()) return {};
  const QByteArray key = QFile::encodeName(QFileInfo(recording).absoluteFilePath());
  return QDir(folder).filePath(QStringLiteral("trelvik/summaries/") +
                               QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) +
                               QStringLiteral(".sum"));
}

void RecordingView::PruneSummaryCache(const QString& folder, std::uint64_t cap, const QString& keep) {
  QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.sum")}, QDir::Files, QDir::Time | QDir::Reversed);
  std::uint64_t total = 0;
  for (const QFileInfo& f : files) total += std::uint64_t(std::max<qint64>(f.size(), 0));
  // Oldest first; a file that cannot be removed (in use elsewhere) is passed over.
  for (const QFileInfo& f : files) {
    if (total <= cap) break;
    if (f.absoluteFilePath() == QFileInfo(keep).absoluteFilePath()) continue;
    if (QFile::remove(f.absoluteFilePath())) total -= std::uint64_t(std::max<qint64>(f.size(), 0));
  }
}

RecordingError RecordingView::Open(const QString& path, TaskProgress* progress) {
  Close();
  path_ = path;
  // A summary that matches the recording carries the scan too: the recording is not read.
  for (const QString& file : {SummaryPathBeside(path), SummaryPathInCache(path)}) {
    if (!file.isEmpty() && UseSummary(file)) {
      from_ = SummaryFrom::kFile;
      summaryPath_ = file;
      if (file == SummaryPathInCache(path)) {
        // Used now: the last the cache's trimming takes (best effort, as a cache's time is).
        QFile used(file);
        if (used.open(QIODevice::ReadWrite)) used.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
      }
      return scan().error;
    }
  }
  Build(progress);
  return scan().error;
}

bool RecordingView::UseSummary(const QString& file) {
  auto mapped = std::make_unique<MappedFile>();
  if (!QFile::exists(file) || !mapped->Open(file, nullptr) || mapped->size() < kHeaderSize) return false;
  const std::size_t size = mapped->size();
  const std::uint8_t* s = mapped->data() + size - kHeaderSize;  // the trailer
  if (std::memcmp(s, kMagic, 8) != 0 || Get<std::uint32_t>(s + 8) != kVersion ||
      Get<std::uint32_t>(s + 12) != kHeaderSize || Get<std::uint32_t>(s + 28) != std::uint32_t(kBaseShift) ||
      Get<std::uint32_t>(s + 32) != std::uint32_t(kLevelShift) || Get<std::uint64_t>(s + 88) != size)
    return false;
  const std::uint32_t chunkCount = Get<std::uint32_t>(s + 76);
  const std::uint64_t tableOffset = Get<std::uint64_t>(s + 80);
  if (Get<std::uint32_t>(s + 104) != kGroupBytes) return false;
  if (tableOffset + std::uint64_t(chunkCount) * kChunkEntry + kHeaderSize != size) return false;
  const std::uint64_t frames = Get<std::uint64_t>(s + 40);
  const std::vector<std::uint64_t> blocks = LevelBlocks(frames);
  std::uint64_t total = 0;
  for (std::uint64_t b : blocks) total += b;
  const std::uint64_t levelBytes = total * kBlockBytes, groups = GroupCount(levelBytes);
  if (Get<std::uint32_t>(s + 36) != blocks.size() || levelBytes + groups * 4 != tableOffset) return false;
  const std::uint8_t* crcs = mapped->data() + levelBytes;
  const std::uint8_t* table = mapped->data() + tableOffset;
  std::uint32_t crc = Crc32(s, 124);
  crc = Crc32(crcs, std::size_t(groups) * 4, crc);
  crc = Crc32(table, std::size_t(chunkCount) * kChunkEntry, crc);
  if (crc != Get<std::uint32_t>(s + 124)) return false;
  // Every block, checked once here: a damaged one would be drawn as if it were the data.
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t at = g * kGroupBytes;
    const std::size_t n = std::size_t(std::min<std::uint64_t>(kGroupBytes, levelBytes - at));
    if (Crc32(mapped->data() + at, n) != Get<std::uint32_t>(crcs + g * 4)) return false;
  }

  RecordingScan scan;
  scan.frames = frames;
  scan.goodBytes = Get<std::uint64_t>(s + 48);
  scan.lostBytes = Get<std::uint64_t>(s + 56);
  scan.lostFrames = Get<std::uint64_t>(s + 64);
  const std::uint32_t flags = Get<std::uint32_t>(s + 72);
  scan.damaged = flags & kFlagDamaged;
  scan.closedCleanly = flags & kFlagClosed;
  scan.chunks.resize(chunkCount);
  for (std::uint32_t i = 0; i < chunkCount; ++i) {
    const std::uint8_t* e = table + std::size_t(i) * kChunkEntry;
    RecordingChunk& c = scan.chunks[i];
    c.kind = ChunkKind(Get<std::uint16_t>(e));
    c.reason = GapReason(Get<std::uint16_t>(e + 2));
    c.frameCount = Get<std::uint32_t>(e + 4);
    c.firstFrame = Get<std::uint64_t>(e + 8);
    c.firstX = Get<std::uint64_t>(e + 16);
    c.missing = Get<std::uint64_t>(e + 24);
    c.gapMillis = Get<std::uint32_t>(e + 32);
    c.payloadOffset = Get<std::uint64_t>(e + 40);
  }
  // The recording itself: the header of the file and the recording's header fields, read from
  // its first bytes; the summary is stale when the recording is not the one it was made from.
  {
    QFile recording(path_);
    if (!recording.open(QIODevice::ReadOnly)) return false;
    QByteArray head = recording.read(qint64(kRecordingHeaderSize));
    if (head.size() != qsizetype(kRecordingHeaderSize)) return false;
    // A newer header goes on with its pairing block: the header's size says how far.
    const auto headerSize = qFromLittleEndian<std::uint32_t>(head.constData() + 12);
    if (headerSize > kRecordingHeaderSize && headerSize <= (std::uint32_t{1} << 21))
      head += recording.read(qint64(headerSize - kRecordingHeaderSize));
    const RecordingScan headScan =
        ScanRecordingBytes(reinterpret_cast<const std::uint8_t*>(head.constData()), std::size_t(head.size()));
    if (headScan.error != RecordingError::kNone) return false;
    scan.headerBytes = headScan.headerBytes;
    scan.header = headScan.header;
    scan.headerDamaged = headScan.headerDamaged;
    scan.pairingDamaged = headScan.pairingDamaged;
  }
  scan.damaged = scan.damaged || scan.headerDamaged || scan.pairingDamaged;
  if (scan.damaged) scan.reason = RecordingScanReason(scan);
  if (reader_.OpenScanned(path_, std::move(scan)) != RecordingError::kNone) return false;
  const Made made = MadeFrom(reader_);
  if (made.recordingSize != Get<std::uint64_t>(s + 16) || made.headerCrc != Get<std::uint32_t>(s + 24) ||
      made.lastChunkCrc != Get<std::uint32_t>(s + 100))
    return false;
  for (const RecordingChunk& c : reader_.scan().chunks)
    if (c.payloadOffset + std::uint64_t(c.frameCount) * kRecordedFrameSize > made.recordingSize) return false;

  levelBlocks_ = blocks;
  const auto* at = reinterpret_cast<const std::int16_t*>(mapped->data());
  map_ = std::move(mapped);
  for (std::uint64_t b : blocks) {
    levelData_.push_back(at);
    at += b * 8;
  }
  return true;
}

bool RecordingView::Build(TaskProgress* progress) {
  // The file is written as the scan goes: level 0 in pieces, folded into level 1 on the way (a
  // sixteenth of its size, kept); the rest once the scan is done. A place that takes no file
  // (a read-only folder; one whose rename fails at the end costs another scan) passes to the
  // next; with neither, the summary is built in memory.
  for (const QString& file : {SummaryPathBeside(path_), SummaryPathInCache(path_)}) {
    if (file.isEmpty()) continue;
    QDir().mkpath(QFileInfo(file).absolutePath());
    PendingFile out(file);  // dropped unless committed: a cancelled build leaves nothing
    if (!out.Create()) continue;
    const bool built = BuildInto(&out, progress);
    if (scan().error != RecordingError::kNone) return false;  // not a recording, or cancelled
    if (built && out.Commit(nullptr) && UseSummary(file)) {
      from_ = SummaryFrom::kBuilt;
      summaryPath_ = file;
      if (file == SummaryPathInCache(path_)) PruneSummaryCache(QFileInfo(file).absolutePath(), kSummaryCacheCap, file);
      return true;
    }
  }
  if (!BuildInto(nullptr, progress)) return false;
  from_ = SummaryFrom::kMemory;
  return true;
}

bool RecordingView::BuildInto(PendingFile* out, TaskProgress* progress) {
  levelBlocks_.clear();
  levelData_.clear();
  memory_.clear();
  // Level 0 in memory only when there is no file; untouched pages of room cost nothing.
  if (!out) {
    const std::uint64_t most = std::uint64_t(std::max<qint64>(0, QFileInfo(path_).size())) / kRecordedFrameSize;
    std::uint64_t entries = 0;
    for (std::uint64_t b : LevelBlocks(most)) entries += b;
    memory_.reserve(std::size_t(entries) * 8);
  }
  constexpr std::size_t kPiece = 1 << 16;  // level-0 blocks a write (1 MiB), a multiple of 16
  Blocks piece;
  piece.reserve(kPiece * 8);
  std::vector<std::int16_t> level1;
  GroupCrcs groupCrcs;
  bool written = true;
  auto flush = [&] {
    if (piece.empty()) return;
    const std::size_t n = piece.size() / 8;
    const std::size_t at = level1.size();
    level1.resize(at + (n + 15) / 16 * 8);
    FoldLevel(piece.data(), n, level1.data() + at);
    if (out) {
      written = written && out->Write(piece.data(), piece.size() * sizeof(std::int16_t));
      groupCrcs.Add(piece.data(), piece.size() * sizeof(std::int16_t));
    } else {
      memory_.insert(memory_.end(), piece.begin(), piece.end());
    }
    piece.clear();
  };
  auto add = [&](const std::int16_t* frames, std::size_t n) {
    piece.resize(piece.size() + 8);
    SummariseFrames(frames, n, piece.data() + piece.size() - 8);
    if (piece.size() == kPiece * 8) flush();
  };
  // Blocks of 32 by frame index, across chunk boundaries.
  std::array<std::int16_t, 32 * 4> carry{};
  std::size_t carried = 0;
  auto visit = [&](const RecordingChunk& c, const std::uint8_t* payload) {
    // The share of the file passed stands for the share of its frames (8 bytes each).
    if (progress &&
        !progress->Step(double(c.payloadOffset + std::uint64_t(c.frameCount) * kRecordedFrameSize) /
                        double(std::max<std::size_t>(1, reader_.size()))))
      return false;
    if (c.kind != ChunkKind::kFrames) return true;
    const auto* f = reinterpret_cast<const std::int16_t*>(payload);
    std::size_t n = c.frameCount;
    if (carried) {
      const std::size_t take = std::min(n, 32 - carried);
      std::memcpy(carry.data() + carried * 4, f, take * kRecordedFrameSize);
      carried += take;
      f += take * 4;
      n -= take;
      if (carried < 32) return true;
      add(carry.data(), 32);
      carried = 0;
    }
    for (; n >= 32; n -= 32, f += 32 * 4) add(f, 32);
    carried = n;
    std::memcpy(carry.data(), f, carried * kRecordedFrameSize);
    return true;
  };
  if (reader_.Open(path_, visit) != RecordingError::kNone) return false;
  if (carried) add(carry.data(), carried);
  flush();
  if (!written) return false;

  const RecordingScan& scan = reader_.scan();
  const std::vector<std::uint64_t> blocks = LevelBlocks(scan.frames);
  // Levels 1 and up, one after another.
  std::vector<std::int16_t> upper;
  std::vector<std::size_t> upperAt;
  if (blocks.size() > 1) {
    upper = std::move(level1);
    upperAt.push_back(0);
    for (std::size_t l = 2; l < blocks.size(); ++l) {
      const std::size_t from = upperAt.back();
      upperAt.push_back(upper.size());
      upper.resize(upper.size() + std::size_t(blocks[l]) * 8);
      FoldLevel(upper.data() + from, blocks[l - 1], upper.data() + upperAt.back());
    }
  }

  std::uint64_t total = 0;
  for (std::uint64_t b : blocks) total += b;
  if (out) {  // a summary in memory is not checked
    groupCrcs.Add(upper.data(), upper.size() * sizeof(std::int16_t));
    groupCrcs.Close();
  }
  const std::size_t crcBytes = groupCrcs.table.size();
  const std::size_t tableBytes = scan.chunks.size() * kChunkEntry;
  const std::uint64_t tableOffset = total * kBlockBytes + crcBytes;
  std::vector<std::uint8_t> tail(crcBytes + tableBytes + kHeaderSize, 0);
  if (crcBytes > 0) std::memcpy(tail.data(), groupCrcs.table.data(), crcBytes);  // none for a summary in memory
  for (std::size_t i = 0; i < scan.chunks.size(); ++i) {
    std::uint8_t* e = tail.data() + crcBytes + i * kChunkEntry;
    const RecordingChunk& c = scan.chunks[i];
    Put<std::uint16_t>(e, std::uint16_t(c.kind));
    Put<std::uint16_t>(e + 2, std::uint16_t(c.reason));
    Put<std::uint32_t>(e + 4, c.frameCount);
    Put<std::uint64_t>(e + 8, c.firstFrame);
    Put<std::uint64_t>(e + 16, c.firstX);
    Put<std::uint64_t>(e + 24, c.missing);
    Put<std::uint32_t>(e + 32, c.gapMillis);
    Put<std::uint64_t>(e + 40, c.payloadOffset);
  }
  std::uint8_t* h = tail.data() + crcBytes + tableBytes;
  const Made made = MadeFrom(reader_);
  std::memcpy(h, kMagic, 8);
  Put<std::uint32_t>(h + 8, kVersion);
  Put<std::uint32_t>(h + 12, std::uint32_t(kHeaderSize));
  Put<std::uint64_t>(h + 16, made.recordingSize);
  Put<std::uint32_t>(h + 24, made.headerCrc);
  Put<std::uint32_t>(h + 28, std::uint32_t(kBaseShift));
  Put<std::uint32_t>(h + 32, std::uint32_t(kLevelShift));
  Put<std::uint32_t>(h + 36, std::uint32_t(blocks.size()));
  Put<std::uint64_t>(h + 40, scan.frames);
  Put<std::uint64_t>(h + 48, scan.goodBytes);
  Put<std::uint64_t>(h + 56, scan.lostBytes);
  Put<std::uint64_t>(h + 64, scan.lostFrames);
  Put<std::uint32_t>(h + 72, (scan.damaged ? kFlagDamaged : 0) | (scan.closedCleanly ? kFlagClosed : 0));
  Put<std::uint32_t>(h + 76, std::uint32_t(scan.chunks.size()));
  Put<std::uint64_t>(h + 80, tableOffset);
  Put<std::uint64_t>(h + 88, tableOffset + tableBytes + kHeaderSize);
  Put<std::uint32_t>(h + 100, made.lastChunkCrc);
  Put<std::uint32_t>(h + 104, kGroupBytes);
  std::uint32_t crc = Crc32(h, 124);
  crc = Crc32(tail.data(), crcBytes + tableBytes, crc);
  Put<std::uint32_t>(h + 124, crc);

  if (out) return out->Write(upper.data(), upper.size() * sizeof(std::int16_t)) && out->Write(tail.data(), tail.size());
  // In memory: level 0, then the rest behind it (room reserved: no move).
  memory_.insert(memory_.end(), upper.begin(), upper.end());
  const std::int16_t* at = memory_.data();
  for (std::uint64_t b : blocks) {
    levelData_.push_back(at);
    at += b * 8;
  }
  levelBlocks_ = blocks;
  return true;
}

bool RecordingView::SetComputed(std::vector<std::unique_ptr<plot::TraceFormula>> formulas, TaskProgress* progress) {
  computed_.clear();
  std::vector<std::unique_ptr<RecordingComputedTrace>> made;
  for (auto& f : formulas) made.push_back(std::make_unique<RecordingComputedTrace>(*this, std::move(f)));
  if (made.empty()) return true;
  // All of them in the one pass, a megabyte of frames at a time (ForFrames lets go of each).
  const std::uint64_t n = FrameCount();
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 17;
  std::vector<plot::RawWords> frames;
  for (std::uint64_t k = 0; k < n; k += kPiece) {
    if (progress && !progress->Step(double(k) / double(n))) return false;
    ForFrames(k, std::min(n, k + kPiece), [&](const std::int16_t* f, std::uint64_t m) {
      frames.resize(std::size_t(m));
      std::memcpy(frames.data(), f, std::size_t(m) * sizeof(plot::RawWords));
      for (auto& t : made) t->TakeFrames(frames.data(), std::size_t(m));
    });
    if ((k / kPiece) % 64 == 63) LetGoOfFrames();
  }
  if (progress && !progress->Step(1.0)) return false;
  for (auto& t : made) t->Finish();
  computed_ = std::move(made);
  return true;
}

const RecordingComputedTrace* RecordingView::ComputedValues(int i) const {
  return i >= 0 && i < int(computed_.size()) ? computed_[std::size_t(i)].get() : nullptr;
}

const plot::ShownTrace* RecordingView::Computed(int i) const { return ComputedValues(i); }

std::vector<double> RecordingView::GapXs() const {
  std::vector<double> xs;
  for (const RecordingChunk& c : scan().chunks)
    if (c.kind == ChunkKind::kGap) xs.push_back(double(c.firstX));
  return xs;
}

// ---------------------------------------------------------------------------------------------
// RecordingChannel

RecordingChannel::Index RecordingChannel::Count() const { return view_->FrameCount(); }

double RecordingChannel::X(Index k) const { return double(view_->reader().XOf(k)); }

double RecordingChannel::Y(Index k) const {
  const RecordingReader& r = view_->reader();
  const RecordingChunk& c = r.FrameChunks()[r.FrameChunkOf(k)];
  std::int16_t v;
  std::memcpy(&v, r.data() + c.payloadOffset + (k - c.firstFrame) * kRecordedFrameSize + channel_ * 2, 2);
  return qFromLittleEndian(v);
}

void RecordingChannel::CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const {
  for (Index k = kBegin; k < kEnd; ++k) {
    *xs++ = X(k);
    *ys++ = Y(k);
  }
}

RecordingChannel::Index RecordingChannel::LowerBoundX(double x) const {
  const auto& chunks = view_->reader().FrameChunks();
  const Index n = Count();
  if (n == 0) return 0;
  if (x != x) return n;
  // The first chunk whose last X reaches x.
  auto before = [x](const RecordingChunk& c) { return double(c.firstX + c.frameCount - 1) < x; };
  auto first = [&](std::size_t i) { return i < chunks.size() && !before(chunks[i]) && (i == 0 || before(chunks[i - 1])); };
  std::size_t i = hint_;
  if (!first(i) && !first(++i)) i = std::size_t(std::partition_point(chunks.begin(), chunks.end(), before) - chunks.begin());
  if (i == chunks.size()) return n;
  hint_ = i;
  const auto it = chunks.begin() + std::ptrdiff_t(i);
  const double d = x - double(it->firstX);
  if (!(d > 0)) return it->firstFrame;
  return it->firstFrame + Index(std::ceil(d));
}

int RecordingChannel::LevelForColumns(double pointsPerColumn) const {
  int level = -1;
  for (int l = 0; l < view_->Levels(); ++l)
    if (double(std::uint64_t{1} << (RecordingView::kBaseShift + l * RecordingView::kLevelShift)) * 8 <= pointsPerColumn)
      level = l;
  return level;
}

RecordingChannel::Index RecordingChannel::AlignDown(Index k, int level) const {
  if (level < 0 || k >= Count()) return k;
  const Index mask = (Index{1} << (RecordingView::kBaseShift + level * RecordingView::kLevelShift)) - 1;
  return k & ~mask;
}

plot::MinMax RecordingChannel::YRangeAligned(Index kBegin, Index kEnd, int) const { return YRange(kBegin, kEnd); }

plot::MinMax RecordingChannel::YRange(Index kBegin, Index kEnd) const {
  plot::MinMax r = plot::MinMax::Empty();
  const Index n = Count();
  kEnd = std::min(kEnd, n);
  auto raw = [&](Index a, Index b) {
    view_->ForFrames(a, b, [&](const std::int16_t* f, std::uint64_t m) {
      int lo = f[channel_], hi = lo;
      for (std::uint64_t i = 1; i < m; ++i) {
        const int v = f[i * 4 + channel_];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      r.Add(plot::MinMax{double(lo), double(hi)});
    });
  };
  Index k = kBegin;
  const Index base = Index{1} << RecordingView::kBaseShift;
  while (k < kEnd) {
    if (k % base != 0) {
      const Index e = std::min(kEnd, (k / base + 1) * base);
      raw(k, e);
      k = e;
      continue;
    }
    // The largest block that starts at k and ends by kEnd (the last block may be short).
    int level = -1;
    for (int l = 0; l < view_->Levels(); ++l) {
      const Index size = Index{1} << (RecordingView::kBaseShift + l * RecordingView::kLevelShift);
      if (k % size != 0 || std::min(k + size, n) > kEnd) break;
      level = l;
    }
    if (level < 0) {
      raw(k, kEnd);
      break;
    }
    const int shift = RecordingView::kBaseShift + level * RecordingView::kLevelShift;
    r.Add(view_->Block(level, channel_, k >> shift));
    k = std::min(k + (Index{1} << shift), n);
  }
  return r;
}

plot::MinMax RecordingChannel::YRangeInX(double x0, double x1) const {
  const Index kb = LowerBoundX(x0);
  Index ke = LowerBoundX(x1);
  if (ke < Count() && X(ke) <= x1) ++ke;
  return YRange(kb, ke);
}

double RecordingChannel::YAt(double x) const { return plot::InterpolatedYAt(*this, x); }

bool RecordingChannel::VisitY16(Index kBegin, Index kEnd, const Words& out) const {
  constexpr std::uint64_t kPiece = 65536;  // words copied out of the frames at a time
  std::vector<std::int16_t> piece;
  bool ok = true;
  view_->ForFrames(kBegin, kEnd, [&](const std::int16_t* frames, std::uint64_t n) {
    for (std::uint64_t at = 0; ok && at < n; at += kPiece) {
      const std::size_t m = std::size_t(std::min(kPiece, n - at));
      piece.resize(m);
      for (std::size_t i = 0; i < m; ++i) piece[i] = frames[(at + i) * 4 + std::size_t(channel_)];
      ok = out(piece.data(), m);
    }
  });
  return ok;
}
