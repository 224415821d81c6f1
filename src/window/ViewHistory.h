#pragma once
// The chart's view history behind Un Zoom and Re Zoom: 20 slots, a count of slots in use and a
// walking position. Free of widgets so that the stepping is tested on plain values; the navigator
// shows what it decides on the chart and copies the two availabilities onto its commands.
#include <array>

// One view: Min and Span of the X axis and of the four Y axes (shown or not), and where the data
// cursor's measuring pointers A and B stood (X in samples, Y on the first Y axis).
struct ViewEntry {
  double xMin = 0, xSpan = 0;
  std::array<double, 4> yMin{}, ySpan{};
  std::array<double, 2> pointerX{}, pointerY{};
  bool operator==(const ViewEntry&) const = default;
};

class ViewHistory {
 public:
  static constexpr int kSlots = 20;

  // Appends `current` at `count` (never at the walking position), dropping the oldest slot
  // when all are taken. Un Zoom becomes available, Re Zoom unavailable.
  void PushView(const ViewEntry& current);
  // Un Zoom's history steps. Outside a walk (Re Zoom unavailable) `current` is stored first so
  // that Re Zoom can come back to it. Returns true with the view to show in *shown. Does nothing
  // and returns false while Un Zoom is unavailable.
  bool UnZoom(const ViewEntry& current, ViewEntry* shown);
  // Re Zoom's history steps; as UnZoom, but forward.
  bool ReZoom(ViewEntry* shown);
  // Empties the history; both commands become unavailable.
  void ClearViewHistory();

  bool UnZoomAvailable() const { return unZoomAvailable_; }
  bool ReZoomAvailable() const { return reZoomAvailable_; }
  int Count() const { return count_; }
  int Position() const { return position_; }
  const ViewEntry& Entry(int slot) const { return entries_.at(slot); }

 private:
  std::array<ViewEntry, kSlots> entries_{};
  int count_ = 0;
  int position_ = 0;
  bool unZoomAvailable_ = false;
  bool reZoomAvailable_ = false;
};
