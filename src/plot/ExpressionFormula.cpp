#include "plot/ExpressionFormula.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace plot {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The parser's functions take no state of their own per call site: each `lp` in the text becomes
// lp_0, lp_1, ... bound to its own state. `from` maps each character of the result back to its
// position in the text as typed, so errors point where the user typed.
struct Rewritten {
  std::string text;
  std::vector<int> from;
  int lowPasses = 0;
};

Rewritten Rewrite(const std::string& in) {
  Rewritten r;
  for (std::size_t i = 0; i < in.size();) {
    if (!NameChar(in[i])) {
      r.text += in[i];
      r.from.push_back(int(i));
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < in.size() && NameChar(in[e])) ++e;
    const std::string name = in.substr(i, e - i);
    for (std::size_t k = i; k < e; ++k) {
      r.text += in[k];
      r.from.push_back(int(k));
    }
    if (name == "lp") {
      // Past the limit the name is left unknown, and the parser says so at this place.
      if (r.lowPasses < ExpressionFormula::kMaxLowPasses) {
        const std::string suffix = "_" + std::to_string(r.lowPasses);
        for (char c : suffix) {
          r.text += c;
          r.from.push_back(int(e - 1));
        }
      } else {
        r.text += "_";
        r.from.push_back(int(e - 1));
      }
      ++r.lowPasses;
    }
    i = e;
  }
  return r;
}

struct LowPass {
  bool started = false;
  double y = 0;
};

double Bit(double x, double n) {
  if (!std::isfinite(x) || !(n >= 0 && n <= 31) || n != std::floor(n)) return kNaN;
  if (x >= 9.2e18 || x <= -9.2e18) return kNaN;
  const auto w = static_cast<std::int64_t>(std::trunc(x));
  return double((static_cast<std::uint64_t>(w) >> int(n)) & 1u);
}

double Step(void* state, double x, double n) {
  auto& s = *static_cast<LowPass*>(state);
  if (!std::isfinite(x)) return kNaN;
  if (!s.started || !(n > 1)) {
    s.started = true;
    s.y = x;
    return x;
  }
  // The exact discrete form of a time constant of n samples.
  s.y += (x - s.y) * -std::expm1(-1.0 / n);
  return s.y;
}

}  // namespace

struct ExpressionFormula::Impl {
  mu::Parser parser;
  std::array<double, ShownData::kChannels> ch{};
  std::array<LowPass, kMaxLowPasses> lowPasses{};
  std::vector<int> from;
  int lowPassCount = 0;

  // Throws mu::Parser::exception_type on an expression that does not read.
  explicit Impl(const std::string& text) {
    const Rewritten r = Rewrite(text);
    from = r.from;
    lowPassCount = r.lowPasses;
    for (int c = 0; c < ShownData::kChannels; ++c) parser.DefineVar("ch" + std::to_string(c + 1), &ch[std::size_t(c)]);
    parser.DefineFun("bit", &Bit);
    for (int i = 0; i < kMaxLowPasses; ++i) {
      parser.DefineFunUserData("lp_" + std::to_string(i), &Step, &lowPasses[std::size_t(i)], false);
    }
    parser.SetExpr(r.text);
    parser.Eval();  // muparser reads the text on its first evaluation
    if (parser.GetNumResults() != 1) {
      throw mu::Parser::exception_type(mu::ecUNEXPECTED_ARG_SEP, ",", r.text, OriginalComma(r.text));
    }
    for (auto& s : lowPasses) s = {};
  }
  static int OriginalComma(const std::string& text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')') --depth;
      if (text[i] == ',' && depth == 0) return int(i);
    }
    return 0;
  }
};

ExpressionFormula::ExpressionFormula(const QString& text, const Scalings& scalings)
    : text_(text), scalings_(scalings) {
  try {
    impl_ = std::make_unique<Impl>(text.toStdString());
    valid_ = true;
  } catch (const mu::Parser::exception_type&) {
    impl_.reset();
  }
}

ExpressionFormula::~ExpressionFormula() = default;

ExpressionCheck ExpressionFormula::Check(const QString& text) {
  const std::string s = text.toStdString();
  if (text.trimmed().isEmpty()) return {false, 0, QStringLiteral("Empty expression")};
  // Outside ASCII the parser's positions would count bytes, not the characters typed.
  for (int i = 0; i < text.size(); ++i) {
    if (text[i].unicode() > 0x7f) return {false, i, QStringLiteral("Unexpected character")};
  }
  const Rewritten r = Rewrite(s);
  try {
    Impl impl(s);
  } catch (const mu::Parser::exception_type& e) {
    int pos = e.GetPos();
    pos = pos < 0 ? 0 : pos >= int(r.from.size()) ? int(s.size()) : r.from[std::size_t(pos)];
    QString message = QString::fromStdString(e.GetMsg());
    // The parser's own message counts positions in its rewritten text: keep the words only.
    const int at = message.indexOf(QStringLiteral(" at position"));
    if (at > 0) message = message.left(at);
    if (message.endsWith('.')) message.chop(1);
    return {false, pos, message};
  }
  return {};
}

void ExpressionFormula::Evaluate(const RawWords* frames, std::size_t n, double* out) {
  if (!impl_) {
    for (std::size_t i = 0; i < n; ++i) out[i] = kNaN;
    return;
  }
  auto& ch = impl_->ch;
  // Each channel's scaling as ChannelScaling::Value computes it, its terms taken once.
  struct Linear {
    double gain, offset;
    bool isUnsigned;
    double operator()(std::int16_t w) const {
      const double raw = w;
      return gain * (isUnsigned && raw < 0 ? raw + 65536.0 : raw) + offset;
    }
  };
  std::array<Linear, ShownData::kChannels> lin;
  for (std::size_t c = 0; c < lin.size(); ++c) lin[c] = {scalings_[c].Gain(), scalings_[c].Offset(), scalings_[c].isUnsigned};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < ch.size(); ++c) ch[c] = lin[c](frames[i][c]);
    try {
      out[i] = impl_->parser.Eval();
    } catch (const mu::Parser::exception_type&) {
      out[i] = kNaN;
    }
  }
}

void ExpressionFormula::Reset() {
  if (impl_) {
    for (auto& s : impl_->lowPasses) s = {};
  }
}

bool ExpressionFormula::Sequential() const { return impl_ && impl_->lowPassCount > 0; }

std::unique_ptr<TraceFormula> ExpressionFormula::Clone() const {
  return std::make_unique<ExpressionFormula>(text_, scalings_);
}

}  // namespace plot
