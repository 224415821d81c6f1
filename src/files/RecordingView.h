#pragma once
// A recording opened for viewing, whatever its length: frames are read in place through the
// reader's memory mapping, and a min/max summary of every channel (the chart store's idea: 32
// frames a block, then 16 blocks a block per level) lets a view of any width be drawn from a few
// thousand summary entries. The summary is built once, in the same pass that checks the
// recording, and kept beside it as "<name>.tvr.sum" (or in the user's cache folder when the
// recording's folder cannot be written, or in memory when neither can); it is read through a
// memory mapping too. See the README for its layout.
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/Recording.h"
#include "plot/SampleRing.h"
#include "plot/ShownData.h"

class PendingFile;
class RecordingComputedTrace;
class RecordingView;
struct TaskProgress;
namespace plot {
class TraceFormula;
}

// One channel of a recording as every reader of what is shown reads it, over frame indices.
class RecordingChannel final : public plot::ShownTrace {
 public:
  Index Count() const override;
  bool Compact() const override { return true; }
  bool MonotonicX() const override { return true; }
  double X(Index k) const override;
  double Y(Index k) const override;
  void CopyPoints(Index kBegin, Index kEnd, double* xs, double* ys) const override;
  Index LowerBoundX(double x) const override;
  int LevelForColumns(double pointsPerColumn) const override;
  Index AlignDown(Index k, int level) const override;
  plot::MinMax YRangeAligned(Index kBegin, Index kEnd, int level) const override;
  // Whole summary blocks where they fit, frames at the ends.
  plot::MinMax YRange(Index kBegin, Index kEnd) const override;
  plot::MinMax YRangeInX(double x0, double x1) const override;
  double YAt(double x) const override;
  // The channel's words picked out of the frames in place, a piece at a time.
  bool VisitY16(Index kBegin, Index kEnd, const Words& out) const override;

 private:
  friend class RecordingView;
  const RecordingView* view_ = nullptr;
  int channel_ = 0;
  // The chunk LowerBoundX found last: a drawing asks for X after X, mostly in the same chunk
  // or the next (window thread only, as every use of the chart's data).
  mutable std::size_t hint_ = 0;
};

class RecordingView final : public plot::ShownData {
 public:
  static constexpr int kBaseShift = 5;   // 32 frames per first-level block
  static constexpr int kLevelShift = 4;  // 16 blocks per block of the next level
  enum class SummaryFrom { kNone, kFile, kBuilt, kMemory };

  RecordingView();
  ~RecordingView() override;
  RecordingView(const RecordingView&) = delete;
  RecordingView& operator=(const RecordingView&) = delete;

  // Opens the recording; uses its summary when one matches it, builds (and keeps) one otherwise.
  // kNone when the recording (or its good part) can be shown; scan().reason says the rest.
  // A build reports to `progress` (the share of the file passed) and stops when it is
  // cancelled: kCancelled, and no summary is left anywhere. Any one thread; the view is used
  // by others only once Open has returned.
  RecordingError Open(const QString& path, TaskProgress* progress = nullptr);
  const QString& path() const { return path_; }
  const RecordingReader& reader() const { return reader_; }
  const RecordingScan& scan() const { return reader_.scan(); }
  std::uint64_t FrameCount() const { return reader_.FrameCount(); }
  const std::array<RecordingChannel, 4>& Channels() const { return channels_; }
  // Where the summary came from this time, and the file it is in (empty when in memory).
  SummaryFrom summaryFrom() const { return from_; }
  const QString& summaryPath() const { return summaryPath_; }
  // The X of the first frame after each gap, in order (as the store marks a run's gaps).
  std::vector<double> GapXs() const;

  // Traces computed from the frames (the formulas of the recording's header pairing, usually),
  // each summarised in one pass over every frame, in order, that reports to `progress`; a
  // cancelled pass keeps none (false). Any one thread, once Open has succeeded and before the
  // view is shown; replaces any traces set before.
  bool SetComputed(std::vector<std::unique_ptr<plot::TraceFormula>> formulas, TaskProgress* progress = nullptr);
  const RecordingComputedTrace* ComputedValues(int i) const;

  // As what is shown: read in place, never changing, so nothing to hold and nothing to follow.
  const plot::ShownTrace& Trace(int channel) const override { return channels_[std::size_t(channel)]; }
  int ComputedCount() const override { return int(computed_.size()); }
  const plot::ShownTrace* Computed(int i) const override;
  std::unique_lock<std::mutex> Hold() const override { return {}; }
  std::vector<double> Gaps() const override { return GapXs(); }
  std::uint64_t Version() const override { return 1; }
  std::uint64_t Replacements() const override { return 0; }
  bool Grows() const override { return false; }
  void LetGo() const override { LetGoOfFrames(); }

  int Levels() const { return int(levelBlocks_.size()); }
  // Block b of `level` of `channel`: the min and max of its frames.
  plot::MinMax Block(int level, int channel, std::uint64_t b) const {
    const std::int16_t* e = levelData_[std::size_t(level)] + b * 8 + std::size_t(channel) * 2;
    return {double(e[0]), double(e[1])};
  }
  // Lets go of the recording's pages read so far (see RecordingReader::ReleasePages): after a
  // drawing or a pass over many frames, so that looking all over a long recording does not
  // keep it resident. (The system maps cached pages in large pieces: megabytes a look.)
  void LetGoOfFrames() const { reader_.ReleasePages(); }
  // Calls f(frames, n) on the stretches of frames [k0, k1) in place (4 values a frame, the
  // file's little-endian words as they are: every target is little-endian); lets go of them
  // after a long stretch.
  template <class F>
  void ForFrames(std::uint64_t k0, std::uint64_t k1, F&& f) const;

  // Where the summary of `recording` is kept beside it, and where in the user's cache folder.
  static QString SummaryPathBeside(const QString& recording);
  static QString SummaryPathInCache(const QString& recording);
  // The summaries in the per-user cache folder are kept under a cap, those used longest ago
  // going first (never `keep`): a cache nobody trims grows with every recording ever opened.
  static constexpr std::uint64_t kSummaryCacheCap = std::uint64_t(2) << 30;
  static void PruneSummaryCache(const QString& folder, std::uint64_t cap, const QString& keep);

 private:
  bool UseSummary(const QString& file);
  bool Build(TaskProgress* progress);
  // One scan of the recording: its summary written to `out`, or kept in memory when null.
  bool BuildInto(PendingFile* out, TaskProgress* progress);
  void Close();

  QString path_;
  RecordingReader reader_;
  std::array<RecordingChannel, 4> channels_;
  std::vector<std::unique_ptr<RecordingComputedTrace>> computed_;
  SummaryFrom from_ = SummaryFrom::kNone;
  QString summaryPath_;
  std::unique_ptr<MappedFile> map_;  // the summary file
  // Or the summary in memory; its pages cost nothing until written (no zeroing first).
  using Blocks = std::vector<std::int16_t, plot::ZeroedAllocator<std::int16_t>>;
  Blocks memory_;
  std::vector<std::uint64_t> levelBlocks_;
  std::vector<const std::int16_t*> levelData_;
};

template <class F>
void RecordingView::ForFrames(std::uint64_t k0, std::uint64_t k1, F&& f) const {
  if (k1 > FrameCount()) k1 = FrameCount();
  if (k0 >= k1) return;
  const bool many = k1 - k0 >= (std::uint64_t{1} << 20);  // 8 MB of frames: let go of them after
  const auto& chunks = reader_.FrameChunks();
  std::size_t i = reader_.FrameChunkOf(k0);
  while (k0 < k1) {
    const RecordingChunk& c = chunks[i++];
    const std::uint64_t in = k0 - c.firstFrame;
    const std::uint64_t n = std::min<std::uint64_t>(k1 - k0, c.frameCount - in);
    f(reinterpret_cast<const std::int16_t*>(reader_.data() + c.payloadOffset + in * kRecordedFrameSize), n);
    k0 += n;
  }
  if (many) LetGoOfFrames();
}
