/*
 * Turns the chosen variables and the derived expressions into one list of traces, from the live
 * setup or from a recording's header. Each entry carries its slot, its key, a maker of fresh
 * formulas and the record from which a reopened recording computes it again. NameEnumerators adds
 * enum names to a finished list, CsvColumn wraps an entry as a row function, and ComputedValueText
 * words a single value. A formula can carry state from point to point, so entries hold a maker and
 * not a formula.
 */
#include "window/ComputedChannels.h"

#include <cmath>

#include "plot/ExpressionFormula.h"
#include "window/ChannelSetup.h"
#include "window/RecordedFormulas.h"

namespace {

// The channel is part of the key because the same read of other words gives other values.
QString ReadKey(const symbols::Composition& how, int channel) {
  return QStringLiteral("var:%1:%2:%3:%4:%5:%6")
      .arg(channel)
      .arg(int(how.kind))
      .arg(int(how.highFirst))
      .arg(int(how.isSigned))
      .arg(int(how.shift))
      .arg(int(how.width));
}

// 17 significant digits tell any two different doubles apart, so even the smallest change of gain
// or offset alters the key.
QString ScalingKey(const plot::ChannelScaling& s) {
  return QStringLiteral("%1/%2/%3").arg(int(s.isUnsigned)).arg(s.Gain(), 0, 'g', 17).arg(s.Offset(), 0, 'g', 17);
}

}  // namespace

std::vector<ComputedChannel> ComputedChannels(const ChannelSetup& setup, const ChannelScalings& scalings,
                                              const std::vector<DerivedChannel>& derived) {
  std::vector<ComputedChannel> out;
  for (int c = 0; c < 4; ++c) {
    const std::optional<symbols::Composition>& how = setup.Read(c);
    if (!how || (how->Words() == 2 && c == 3)) continue;
    ComputedChannel cc;
    cc.slot = c;
    cc.title = setup.Choices().names[c];
    cc.key = ReadKey(*how, c);
    cc.single = how->kind == symbols::ComposeKind::kFloat32;
    const symbols::Composition h = *how;
    // A one-word variable on channel index 3 is handed its own word twice: min(4, 3) keeps the
    // index inside the four words.
    const int second = std::min(c + 1, 3);
    cc.make = [h, c, second] {
      return std::make_unique<plot::FrameFormula>([h, c, second](const plot::RawWords& w) {
        // The casts keep the bits and drop the sign: a word of -1 goes in as 0xFFFF.
        return symbols::Compose(h, std::uint16_t(w[std::size_t(c)]), std::uint16_t(w[std::size_t(second)]));
      });
    };
    cc.recorded.kind = RecordedComputed::Kind(h.kind);
    cc.recorded.channel = std::uint8_t(c);
    cc.recorded.isSigned = h.isSigned;
    cc.recorded.highFirst = h.highFirst;
    cc.recorded.shift = h.shift;
    cc.recorded.width = h.width;
    cc.recorded.name = cc.title;
    out.push_back(std::move(cc));
  }
  // The expressions read the channels in their units: a change of scaling computes them again.
  QString scalingKey;
  for (const plot::ChannelScaling& s : scalings) scalingKey += ScalingKey(s) + ';';
  int slot = 4;
  for (const DerivedChannel& d : derived) {
    if (slot >= 8) break;
    const int at = slot++;  // a derived channel keeps its place even while it does not read
    // With three expressions of which the second does not read, the list gets slots 4 and 6.
    if (!plot::ExpressionFormula::Check(d.expression).ok) continue;
    ComputedChannel cc;
    cc.slot = at;
    cc.title = d.expression.trimmed();
    cc.unit = d.unit;
    // Both texts go in with one arg call: with a call for each, a place mark such as %3 typed in
    // the expression would be replaced too.
    cc.key = QStringLiteral("expr:%1:%2:%3").arg(at).arg(d.expression, scalingKey);
    const QString text = d.expression;
    const plot::ExpressionFormula::Scalings sc = scalings;
    cc.make = [text, sc] { return std::make_unique<plot::ExpressionFormula>(text, sc); };
    cc.recorded.kind = RecordedComputed::Kind::kExpression;
    cc.recorded.name = cc.title;
    cc.recorded.expression = d.expression;
    cc.recorded.unit = d.unit;
    out.push_back(std::move(cc));
  }
  return out;
}

std::vector<ComputedChannel> ComputedChannels(const RecordingHeader& h) {
  std::vector<ComputedChannel> out;
  int nextDerived = 4;
  for (const RecordedComputed& r : h.computed) {
    ComputedChannel cc;
    // An entry without a slot is still listed, since OpenRecording makes its formulas from this
    // list and their order must match h.computed.
    if (r.kind == RecordedComputed::Kind::kExpression) cc.slot = nextDerived < 8 ? nextDerived++ : -1;
    else cc.slot = r.channel < 4 ? int(r.channel) : -1;
    cc.title = r.name;
    cc.unit = r.unit;
    cc.single = r.kind == RecordedComputed::Kind::kFloat32;
    cc.key = QStringLiteral("recorded:%1").arg(out.size());
    // The entry and the header are captured by value, so the maker still works once h is gone.
    cc.make = [r, h = std::make_shared<const RecordingHeader>(h)] { return RecordedFormula(r, *h); };
    cc.recorded = r;
    out.push_back(std::move(cc));
  }
  return out;
}

void NameEnumerators(std::vector<ComputedChannel>& list, const symbols::SymbolTable& table) {
  for (ComputedChannel& c : list) {
    // An expression's title is its text, which may equal a variable's name.
    if (c.recorded.kind == RecordedComputed::Kind::kExpression) continue;
    const symbols::Variable* v = symbols::FindVariable(table, c.title.toStdString());
    if (!v || !v->enumerators) continue;
    c.recorded.enumerators.clear();
    for (const auto& [n, name] : *v->enumerators) c.recorded.enumerators.emplace_back(n, QString::fromStdString(name));
  }
}

CsvComputed CsvColumn(const ComputedChannel& c) {
  // Shared because std::function copies what it holds: copies of the column go on with the same
  // formula state.
  std::shared_ptr<plot::TraceFormula> formula = c.make();
  const QString title = c.unit.isEmpty() ? c.title : QStringLiteral("%1 (%2)").arg(c.title, c.unit);
  return {title,
          [formula](const std::array<std::int16_t, 4>& words) {
            double v = 0;
            formula->Evaluate(&words, 1, &v);
            return v;
          },
          c.single};
}

QString ComputedValueText(double v, const QString& unit, const RecordedComputed::Enumerators* names) {
  if (std::isnan(v)) return QStringLiteral("-");
  // A fraction skips the search: 2.0 can match enumerator 2, 2.5 is written as a number.
  if (names && v == std::trunc(v))
    for (const auto& [n, name] : *names)
      if (double(n) == v) return name;
  // A float has about seven significant digits; more would show noise of the conversion.
  const QString s = QString::number(v, 'g', 7);
  return unit.isEmpty() ? s : s + QLatin1Char(' ') + unit;
}
