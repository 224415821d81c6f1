#pragma once
// The four channels as the user set them up: titles, addresses, the switch of each channel, the
// enabled flags config.dat keeps, and the variables chosen by name. The channel panel shows it
// and edits it; a run, a saved file and config.dat read it. No widget holds any of it.
//
// The switch and the stored flag are two things: the switch (the panel's check box) decides what
// a run requests and shows, the flag is what config.dat and the files keep. They agree once the
// user touches a switch; a config.dat that could not be read leaves every switch off while the
// flags keep their start values, and a flag read from config.dat is kept as it was.
#include <QString>
#include <array>
#include <cstdint>

#include "window/ChannelConfig.h"
#include "window/SymbolChoices.h"

class ChannelSetup {
 public:
  ChannelSetup();

  const QString& Title(int c) const { return titles_[c]; }
  std::uint32_t Address(int c) const { return config_.ch[c].address; }
  bool On(int c) const { return on_[c]; }
  std::array<bool, 4> Switches() const { return on_; }
  std::array<std::uint32_t, 4> Addresses() const;
  // The channels as config.dat and the files keep them: each title in its slot, cut to 19.
  ChannelConfigData Config() const;

  void SetTitle(int c, const QString& title) { titles_[c] = title; }
  // An address typed by hand ends the channel's following of a name (true: the choices changed).
  bool SetAddress(int c, std::uint32_t address);
  // The user's switch: the stored flag follows it.
  void SetOn(int c, bool on);

  // config.dat as read: every flag kept as stored, the switches on where it is not 0.
  void Load(const ChannelConfigData& config);
  // A file's channels (capture or recording): titles, addresses and flags taken; a switch turned
  // by it sets its flag as the user's would (a flag that already agreed is kept as the file has it).
  // A variable composed from channels whose addresses the file changes is dropped (true).
  bool Take(const std::array<ChannelHeader, 4>& headers);

  // Variables chosen by name from the firmware's ELF file.
  const SymbolChoices& Choices() const { return choices_; }
  SymbolChoices& Choices() { return choices_; }
  // The channel follows the variable at this address from now on.
  void Choose(int c, const QString& name, std::uint32_t address);
  // The same for a variable read through its words (ReadOf): a 32-bit or float one takes the
  // pair of channels that holds c (1+2 or 3+4), its first address on the pair's first channel;
  // a byte or bit-field takes channel c. Returns the channel that follows the name.
  int Choose(int c, const QString& name, const symbols::VariableRead& read);
  // Where a name chosen earlier is now; true if the channel's address moved with it.
  bool Follow(int c, std::uint32_t address);
  // The same for a variable read through its words, which may have changed shape: true if an
  // address or the read changed. A pair that no longer fits where it is ends the following.
  bool Follow(int c, const symbols::VariableRead& read);
  // How channel c's chosen variable is made of the words (none: the word as it is).
  const std::optional<symbols::Composition>& Read(int c) const { return choices_.reads[c]; }
  // Channel c carries the second half of the pair started on c - 1.
  bool SecondOfPair(int c) const;

 private:
  ChannelConfigData config_;
  std::array<QString, 4> titles_;
  std::array<bool, 4> on_{};
  SymbolChoices choices_;
  std::array<std::uint32_t, 4> chosenAddresses_{};
};
