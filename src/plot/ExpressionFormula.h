#pragma once
// A derived channel: an expression over the four channels in their units (ch1 .. ch4), read by
// muparser, as the formula of a computed trace. Besides muparser's own functions and operators
// (abs, min, max, atan2, sqrt, +, *, ^, ...) it knows
//   bit(x, n)  bit n (0..31) of x taken as an integer (two's complement), 0 or 1;
//   lp(x, N)   a first-order low-pass of x with a time constant of N samples (N <= 1: x itself),
//              starting at x's first value; each lp in the expression keeps its own state.
// A frame whose value cannot be computed gives NaN (no value).
#include <QString>
#include <array>
#include <memory>

#include "plot/ComputedTrace.h"
#include "plot/Scaling.h"

namespace plot {

// What is wrong with an expression: nothing (ok), or a message and the character position
// (0-based, in the text as typed) it is at.
struct ExpressionCheck {
  bool ok = true;
  int position = -1;
  QString message;
};

class ExpressionFormula final : public TraceFormula {
 public:
  using Scalings = std::array<ChannelScaling, ShownData::kChannels>;
  // Low-passes one expression may hold.
  static constexpr int kMaxLowPasses = 8;

  // An expression that does not check (Check) gives NaN for every frame.
  ExpressionFormula(const QString& text, const Scalings& scalings);
  ~ExpressionFormula() override;

  // Whether `text` is an expression this formula can compute, and where it is not.
  static ExpressionCheck Check(const QString& text);

  const QString& Text() const { return text_; }
  bool Valid() const { return valid_; }

  void Evaluate(const RawWords* frames, std::size_t n, double* out) override;
  void Reset() override;
  std::unique_ptr<TraceFormula> Clone() const override;
  // Only with a low-pass: other expressions are functions of one frame.
  bool Sequential() const override;

 private:
  struct Impl;
  QString text_;
  Scalings scalings_;
  bool valid_ = false;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plot
