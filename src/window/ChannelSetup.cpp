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
  ChannelConfigData out = config_;
  for (int c = 0; c < 4; ++c) SetTitleSlot(out.ch[c].title, titles_[c]);
  return out;
}

bool ChannelSetup::SetAddress(int c, std::uint32_t address) {
  config_.ch[c].address = address;
  if (choices_.names[c].isEmpty() || address == chosenAddresses_[c]) return false;
  choices_.names[c].clear();
  return true;
}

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

void ChannelSetup::Take(const std::array<ChannelHeader, 4>& headers) {
  for (int c = 0; c < 4; ++c) {
    config_.ch[c] = headers[c];
    titles_[c] = TitleFromSlot(headers[c].title);
    const bool on = headers[c].enabled != 0;
    if (on != on_[c]) SetOn(c, on);
  }
}

void ChannelSetup::Choose(int c, const QString& name, std::uint32_t address) {
  chosenAddresses_[c] = address;
  choices_.names[c] = name;
  config_.ch[c].address = address;
}

bool ChannelSetup::Follow(int c, std::uint32_t address) {
  chosenAddresses_[c] = address;
  if (address == config_.ch[c].address) return false;
  config_.ch[c].address = address;
  return true;
}
