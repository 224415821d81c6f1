#pragma once
// The chart's view history behind Un Zoom and Re Zoom: at most 20 views, a count of stored views
// and an index of the view shown. Free of widgets so that the stepping is tested on plain values.
#include <array>
#include <cstddef>

// One view: min and span of the X axis and of the four Y axes.
struct ViewEntry {
  double xMin = 0, xSpan = 0;
  std::array<double, 4> yMin{}, ySpan{};
  bool operator==(const ViewEntry&) const = default;
};

class ViewHistory {
 public:
  static constexpr int kSlots = 20;

  // Stores `current` after the shown view, dropping any views after it (and the oldest view when
  // all slots are taken).
  void PushView(const ViewEntry& current);
  // Un Zoom: steps back one view. Returns the view to show, or false when there is none.
  bool UnZoom(const ViewEntry& current, ViewEntry* out);
  // Re Zoom: steps forward one view. Returns the view to show, or false when there is none.
  bool ReZoom(ViewEntry* out);
  void Clear();

  bool CanUnZoom() const;
  bool CanReZoom() const;
  int Count() const { return count_; }
  int Index() const { return index_; }

 private:
  std::array<ViewEntry, kSlots> slots_{};
  int count_ = 0;
  int index_ = 0;
};
