/*
 * Holds the four channels' settings together with the variable chosen for each, and drops a choice
 * when a typed or loaded address contradicts it. A two-word read occupies an even channel and the
 * odd one after it; its name and read are kept on the even one only, while chosenAddresses_ has an
 * entry for both halves. Choose records a choice, and Follow moves an existing one to new
 * addresses without touching its name unless the pair no longer fits.
 */
#include "window/ChannelSetup.h"

ChannelSetup::ChannelSetup() : config_(DefaultChannelConfig()) {
  for (int c = 0; c < 4; ++c) titles_[c] = TitleFromSlot(config_.ch[c].title);
}

std::array<std::uint32_t, 4> ChannelSetup::Addresses() const {
  std::array<std::uint32_t, 4> a{};
  for (int c = 0; c < 4; ++c) a[c] = config_.ch[c].address;
  return a;
}

ChannelConfigData ChannelSetup::Config() const {
  // Titles are written from titles_ into the copy, so config_ itself stays unchanged.
  ChannelConfigData out = config_;
  for (int c = 0; c < 4; ++c) SetTitleSlot(out.ch[c].title, titles_[c]);
  return out;
}

bool ChannelSetup::SetAddress(int c, std::uint32_t address) {
  // The address it holds taken over again is nothing typed (a RUN takes every edit over).
  const bool same = address == config_.ch[c].address;
  config_.ch[c].address = address;
  if (same) return false;
  // With a pair at 20000010 and 20000012 on channels 0 and 1, typing 20000020 into channel 1
  // clears the name and read held by channel 0.
  if (SecondOfPair(c) && address != chosenAddresses_[c]) {
    // The pair's other half typed away: its variable is no longer read.
    choices_.names[c - 1].clear();
    choices_.reads[c - 1].reset();
    return true;
  }
  if (choices_.names[c].isEmpty() || address == chosenAddresses_[c]) return false;
  choices_.names[c].clear();
  choices_.reads[c].reset();
  return true;
}

bool ChannelSetup::SecondOfPair(int c) const {
  // The odd test comes first and keeps c - 1 from going below 0.
  return c % 2 == 1 && choices_.reads[c - 1] && choices_.reads[c - 1]->Words() == 2;
}

// The flag lives in both on_ and the header, and both are set here to stay in step.
void ChannelSetup::SetOn(int c, bool on) {
  on_[c] = on;
  config_.ch[c].enabled = on ? 1 : 0;
}

void ChannelSetup::Load(const ChannelConfigData& config) {
  config_ = config;
  for (int c = 0; c < 4; ++c) {
    titles_[c] = TitleFromSlot(config.ch[c].title);
    on_[c] = config.ch[c].enabled != 0;
  }
}

bool ChannelSetup::Take(const std::array<ChannelHeader, 4>& headers) {
  // A variable read through its words is no longer shown where the file put other addresses.
  bool dropped = false;
  // This has to run before the loop below overwrites the addresses it compares with. A pair
  // survives only if both of its addresses match.
  for (int c = 0; c < 4; ++c) {
    if (!choices_.reads[c]) continue;
    const int words = choices_.reads[c]->Words();
    bool same = true;
    for (int w = 0; w < words && c + w < 4; ++w) same = same && headers[c + w].address == config_.ch[c + w].address;
    if (same) continue;
    choices_.names[c].clear();
    choices_.reads[c].reset();
    dropped = true;
  }
  for (int c = 0; c < 4; ++c) {
    config_.ch[c] = headers[c];
    titles_[c] = TitleFromSlot(headers[c].title);
    const bool on = headers[c].enabled != 0;
    if (on != on_[c]) SetOn(c, on);
  }
  return dropped;
}

void ChannelSetup::Choose(int c, const QString& name, std::uint32_t address) {
  // A channel taken from a pair leaves its other channel plain.
  if (SecondOfPair(c)) {
    choices_.names[c - 1].clear();
    choices_.reads[c - 1].reset();
  }
  // Pairs start on even channels, so c + 1 is within the four.
  if (choices_.reads[c] && choices_.reads[c]->Words() == 2) choices_.names[c + 1].clear();
  chosenAddresses_[c] = address;
  choices_.names[c] = name;
  choices_.reads[c].reset();
  config_.ch[c].address = address;
}

int ChannelSetup::Choose(int c, const QString& name, const symbols::VariableRead& read) {
  if (read.how.Words() == 1) {
    Choose(c, name, read.addresses[0]);
    if (read.how.kind != symbols::ComposeKind::kWord) choices_.reads[c] = read.how;
    return c;
  }
  // Channel 3 gives 3 - 1 = 2: the pair lands on 2 and 3, and the caller is told 2.
  const int first = c - c % 2;
  Choose(first, name, read.addresses[0]);
  Choose(first + 1, QString(), read.addresses[1]);
  choices_.names[first + 1].clear();
  // Set last: had the read been there already, the Choose for the second channel would have taken
  // the pair apart.
  choices_.reads[first] = read.how;
  return first;
}

bool ChannelSetup::Follow(int c, const symbols::VariableRead& read) {
  const bool pair = read.how.Words() == 2;
  if (pair && c % 2 != 0) {  // was one word on the second channel of a pair, now two
    choices_.names[c].clear();
    choices_.reads[c].reset();
    return true;
  }
  // A plain word is stored as no read, the same form Choose leaves, so the comparison below sees
  // no false change.
  const std::optional<symbols::Composition> how =
      read.how.kind == symbols::ComposeKind::kWord ? std::nullopt : std::optional(read.how);
  bool changed = choices_.reads[c] != how;
  choices_.reads[c] = how;
  // Follow stands before the || so that it runs even when the read has already changed.
  changed = Follow(c, read.addresses[0]) || changed;
  if (pair) {
    chosenAddresses_[c + 1] = read.addresses[1];
    if (config_.ch[c + 1].address != read.addresses[1]) {
      config_.ch[c + 1].address = read.addresses[1];
      changed = true;
    }
  }
  return changed;
}

bool ChannelSetup::Follow(int c, std::uint32_t address) {
  // Recorded even when the channel already has the address, since SetAddress compares typed
  // addresses with it.
  chosenAddresses_[c] = address;
  if (address == config_.ch[c].address) return false;
  config_.ch[c].address = address;
  return true;
}
