// The wire formats and the frame assembler, on byte streams.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "scope/Protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const auto& a) { return Bytes(a.begin(), a.end()); }

TEST(Protocol, ExamplesOnTheWire) {
  const Bytes crcInput = {0x01, 0x03, 0x21, 0x00, 0x00, 0x01};
  const std::uint16_t crc = Crc16(crcInput.data(), std::uint8_t(crcInput.size()));
  EXPECT_EQ((Bytes{std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)}), (Bytes{0x8E, 0x36}));

  const struct {
    const char* name;
    Bytes got, want;
  } cases[] = {
      {"request, channels 1 and 2",
       Of(BuildScopeRequest({0x20000100, 0x20000104, 0x12345678, 0xFFFFFFFF}, {true, true, false, false})),
       {0x00, 0x01, 0x00, 0x20, 0x04, 0x01, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x62}},
      {"request, all off",
       Of(BuildScopeRequest({1, 2, 3, 4}, {false, false, false, false})),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xF0}},
      {"frame 1000 -1000 0 32767", Of(EncodeSampleFrame({1000, -1000, 0, 32767})),
       {0xE8, 0x03, 0x18, 0xFC, 0x00, 0x00, 0xFF, 0x7F, 0x2F, 0x39}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Feeds bytes one at a time; returns the frames with the index of the byte that yielded each.
std::vector<std::pair<std::size_t, SampleFrame>> FeedBytes(ScopeFrameAssembler& a, const Bytes& s) {
  std::vector<std::pair<std::size_t, SampleFrame>> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    SampleFrame f{};
    if (a.PushByte(s[i], f)) out.emplace_back(i, f);
  }
  return out;
}

TEST(Assembler, FrameIsYieldedOnTheByteAfterIt) {
  const auto f1 = EncodeSampleFrame({1000, -1000, 0, 32767});
  const auto f2 = EncodeSampleFrame({1, 2, 3, 4});
  Bytes s = {0x55, 0xAA, 0x01};
  s.insert(s.end(), f1.begin(), f1.end());
  s.insert(s.end(), f2.begin(), f2.end());
  ASSERT_EQ(s.size(), 23u);
  ScopeFrameAssembler a;
  const auto got = FeedBytes(a, s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 13u);  // the fourteenth byte
  EXPECT_EQ(got[0].second, (SampleFrame{1000, -1000, 0, 32767}));
  EXPECT_EQ(a.fill(), 10);  // the second one waits
  SampleFrame f{};
  EXPECT_TRUE(a.PushByte(0x00, f));
  EXPECT_EQ(f, (SampleFrame{1, 2, 3, 4}));
  EXPECT_EQ(a.fill(), 1);

  a.Reset();  // what is left is never looked at again
  EXPECT_EQ(a.fill(), 0);
  EXPECT_TRUE(FeedBytes(a, Bytes(9, 0)).empty());
}

TEST(Assembler, DecodingAndRejection) {
  // Samples that are built by hand: FF FF is -1 and 00 80 is -32768.
  Bytes raw = {0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00};
  const std::uint16_t crc = Crc16(raw.data(), 8);
  Bytes good = raw;
  good.push_back(std::uint8_t(crc & 0xFF));
  good.push_back(std::uint8_t(crc >> 8));
  Bytes swapped = raw;  // CRC high byte first
  swapped.push_back(std::uint8_t(crc >> 8));
  swapped.push_back(std::uint8_t(crc & 0xFF));
  ASSERT_NE(crc >> 8, crc & 0xFF);

  ScopeFrameAssembler a;
  good.push_back(0);
  auto got = FeedBytes(a, good);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, (SampleFrame{-1, -32768, 32767, 1}));

  a.Reset();
  swapped.push_back(0);
  EXPECT_TRUE(FeedBytes(a, swapped).empty());
  EXPECT_EQ(a.fill(), 10);  // slid by one, still collecting
}

// PushBytes must follow PushByte's rule exactly, however the stream is cut into reads.
TEST(Assembler, BlocksMatchByteByByteAcrossAnySplit) {
  std::mt19937 rng(12345);
  Bytes stream;
  for (int i = 0; i < 3000; ++i) {
    const int kind = int(rng() % 10);
    if (kind < 7) {
      const auto f = EncodeSampleFrame({std::int16_t(rng()), std::int16_t(rng()), std::int16_t(i), std::int16_t(-i)});
      stream.insert(stream.end(), f.begin(), f.end());
      if (kind == 6) stream[stream.size() - 1 - rng() % 10] ^= std::uint8_t(1 + rng() % 255);  // damaged
    } else {
      for (unsigned k = rng() % 13; k > 0; --k) stream.push_back(std::uint8_t(rng()));  // stray bytes
    }
  }
  ScopeFrameAssembler ref;
  std::vector<SampleFrame> want;
  for (const auto& [i, f] : FeedBytes(ref, stream)) want.push_back(f);
  ASSERT_GT(want.size(), 1500u);

  // Read sizes from one byte (a frame split over many reads, e.g. six then four) to large blocks.
  for (std::size_t maxRead : {1u, 4u, 6u, 10u, 11u, 25u, 8192u}) {
    ScopeFrameAssembler a;
    std::vector<SampleFrame> got;
    std::vector<SampleFrame> out(8192 / 10 + 2);
    for (std::size_t pos = 0; pos < stream.size();) {
      const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + rng() % maxRead);
      const std::size_t k = a.PushBytes(stream.data() + pos, n, out.data());
      ASSERT_LE(k, n / 10 + 1);
      got.insert(got.end(), out.begin(), out.begin() + std::ptrdiff_t(k));
      pos += n;
    }
    EXPECT_EQ(got, want) << "reads of up to " << maxRead;
    EXPECT_EQ(a.fill(), ref.fill());
    EXPECT_EQ(a.bytesSkipped(), ref.bytesSkipped());
    EXPECT_EQ(a.framesRejected(), ref.framesRejected());
  }
}

// The line's health: a damaged frame in a good stream is one rejection and the bytes passed
// over to find the next; noise before the first frame is skipped but rejects nothing, unless
// the stream begins after a purge, whose first frame may be cut.
TEST(Assembler, CountsRejectedFramesAndSkippedBytes) {
  auto frame = [](std::int16_t k) {
    const auto f = EncodeSampleFrame({k, 0, 0, 0});
    return Bytes(f.begin(), f.end());
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  Bytes damaged = frame(2);
  damaged[3] ^= 0x10;
  const Bytes tail(damaged.begin() + 4, damaged.end());  // a frame's end: where a purge may leave the stream
  const struct {
    const char* what;
    bool purged;  // the stream begins after a purge (Resynchronise)
    Bytes stream;
    std::size_t frames;
    std::uint64_t skipped, rejected;
  } cases[] = {
      {"clean", false, join({frame(1), frame(2), frame(3), {0}}), 3, 0, 0},
      {"noise first", false, join({{1, 2, 3}, frame(1), frame(2), {0}}), 2, 3, 0},
      {"one damaged frame", false, join({frame(1), damaged, frame(3), frame(4), {0}}), 3, 10, 1},
      {"after a purge, a frame's end first", true, join({tail, frame(1), frame(2), {0}}), 2, 0, 0},
      {"after a purge, damage later", true, join({tail, frame(1), damaged, frame(3), {0}}), 2, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopeFrameAssembler a;
    // Bytes of the old stream left in the window are dropped with it.
    if (c.purged) {
      const Bytes old = frame(7);
      FeedBytes(a, Bytes(old.begin(), old.begin() + 5));
      a.Resynchronise();
    }
    EXPECT_EQ(FeedBytes(a, c.stream).size(), c.frames);
    EXPECT_EQ(a.bytesSkipped(), c.skipped);
    EXPECT_EQ(a.framesRejected(), c.rejected);
  }
}

}  // namespace
