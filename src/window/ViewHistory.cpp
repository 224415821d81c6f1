/*
 * Steps back and forth through one array of views. PushView leaves position_ one past the newest
 * entry; UnZoom starts a walk by storing the view on screen and showing the one before it. While
 * reZoomAvailable_ is set the walk goes on, and ReZoom ends it at the newest entry.
 */
#include "window/ViewHistory.h"

#include <algorithm>

void ViewHistory::PushView(const ViewEntry& current) {
  if (count_ >= kSlots) {
    std::copy(entries_.begin() + 1, entries_.end(), entries_.begin());
    count_ = kSlots - 1;
  }
  entries_[count_] = current;
  ++count_;
  position_ = count_;
  unZoomAvailable_ = true;
  reZoomAvailable_ = false;
}

bool ViewHistory::UnZoom(const ViewEntry& current, ViewEntry* shown) {
  // Only offered while position > 0; refusing keeps position and count inside 0..20.
  if (!unZoomAvailable_ || position_ <= 0) return false;
  if (!reZoomAvailable_) {
    // Not in a walk: the view on screen becomes the newest entry.
    count_ = position_;
    // With A and B stored and C on screen, C goes to slot 2 and position_ falls from 3 to 1,
    // showing B.
    PushView(current);
    --position_;
  }
  --position_;
  bool restored = false;
  if (position_ >= 0) {
    *shown = entries_[position_];
    reZoomAvailable_ = true;
    restored = true;
  }
  if (position_ == 0) unZoomAvailable_ = false;
  return restored;
}

bool ViewHistory::ReZoom(ViewEntry* shown) {
  if (!reZoomAvailable_ || position_ >= count_ - 1) return false;
  ++position_;
  bool restored = false;
  if (position_ <= count_ - 1) {
    *shown = entries_[position_];
    unZoomAvailable_ = true;
    restored = true;
  }
  if (position_ == count_ - 1) reZoomAvailable_ = false;
  return restored;
}

void ViewHistory::ClearViewHistory() {
  count_ = 0;
  position_ = 0;
  unZoomAvailable_ = false;
  reZoomAvailable_ = false;
}
