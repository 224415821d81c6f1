#pragma once
// How a channel's points are marked when they are far enough apart to be seen one by one.

enum class MarkerShape { kCircle, kSquare, kDiamond, kCross };
