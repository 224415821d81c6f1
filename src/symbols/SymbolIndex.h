#pragma once
// The variables of a fully linked firmware image, read from its ELF sections and DWARF debug
// information (versions 2 to 5) with elfutils' libdw. No widgets, no Qt: the command-line tool,
// the main window and the fuzz target share it.
//
// Every global and file-static variable becomes one entry per plottable piece: structs and
// unions are expanded into members ("motor.speed"), arrays into elements ("adc_buf[3]", at most
// kMaxArrayElements per dimension), statics whose name clashes with another variable are
// qualified by their source file ("uart.c:counter"). Entries keep the order of the debug
// information; SortForPicking() puts them in the order the picker shows.
//
// Invariant (checked by the fuzz target): an entry whose reason is not kNoAddress or kCollected
// lies wholly inside one allocated section of the file; the others have address 0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace symbols {

inline constexpr std::uint64_t kMaxArrayElements = 256;
// A hostile or huge file cannot make the index grow without bound.
inline constexpr std::size_t kMaxVariables = 2'000'000;

// Why a variable cannot be plotted by the 16-bit wire protocol; kPlottable when it can.
enum class Reason : std::uint8_t {
  kPlottable,
  kNoAddress,     // optimised out, in a register, thread-local, a location list
  kCollected,     // address 0: its section was dropped by the linker's garbage collection
  kOutsideImage,  // the address lies in no allocated section of the file
  kReadOnly,      // in flash or another read-only section: it never changes
  kBitField,
  kTooLarge,      // wider than 16 bits; a 32-bit integer can be plotted as either half
  kFloat,         // floating point: its bits are no 16-bit integer
  kNotListed,     // the elements of a huge array beyond the cap
  kNoType,        // no size or type the reader understands
  kByte,          // 8 bits: a channel's 16-bit read would bring the neighbouring byte along
  kOddAddress,    // a 16-bit read there is unaligned: it faults an ARMv6-M core
};

// An enum type's named values, shared by every variable of the type.
using Enumerators = std::vector<std::pair<std::int64_t, std::string>>;

struct Variable {
  std::string name;
  std::uint64_t address = 0;
  std::uint64_t size = 0;  // bytes
  std::string type;        // as written in C: "volatile uint16_t", "struct motor", "char *"
  bool isSigned = false;
  Reason reason = Reason::kNoType;
  // For a 32-bit integer: where its low and high 16-bit halves lie (byte order applied).
  std::uint64_t lowHalf = 0;
  std::uint64_t highHalf = 0;
  // The halves above are also set for a 32-bit float.
  bool isFloat = false;
  // For a byte or a bit-field: the aligned 16-bit word that holds it, and where its bits lie in
  // that word as the core reads it (bit 0 the least significant). bitWidth 0: no one word holds
  // it whole.
  std::uint64_t wordAddress = 0;
  std::uint8_t bitShift = 0;
  std::uint8_t bitWidth = 0;
  std::shared_ptr<const Enumerators> enumerators;  // null unless an enum

  bool Plottable() const { return reason == Reason::kPlottable; }
};

struct Section {
  std::uint64_t address;
  std::uint64_t size;
  bool writable;
};

struct SymbolTable {
  std::string error;  // empty when the file was read; one clear line otherwise
  bool is64 = false;
  bool bigEndian = false;
  std::vector<Section> sections;  // the allocated ones
  std::vector<Variable> variables;

  bool ok() const { return error.empty(); }
};

// False in a build without elfutils (TRELVIK_SYMBOLS off, e.g. on Windows): every load then
// fails with one line saying so, and the window offers no choosing by name.
bool CanReadElf();

SymbolTable LoadSymbolFile(const std::string& path);
// The same from bytes in memory (the fuzz target; tests of damaged files).
SymbolTable LoadSymbolImage(const void* data, std::size_t size);

// Why it cannot be plotted, for people; empty when it can.
std::string ReasonText(const Variable& v);

// How a channel plots a variable: the one rule for the picker, the window and the recorder. A
// 16-bit variable whole, at its address; a 32-bit integer as its low half (the user is told where
// its high half lies); anything else not at all.
enum class PlotAs : std::uint8_t { kNot, kWhole, kLowHalf };
PlotAs HowPlotted(const Variable& v);
// The address a channel asks for to plot it (for kNot: its address, unused).
std::uint64_t PlotAddress(const Variable& v);
// Whether a channel can be given it: plotted somehow, at an address the wire's 32 bits carry.
bool Choosable(const Variable& v);

// Plottable first, then by name (numbers inside names in numeric order: buf[2] before buf[10]).
void SortForPicking(std::vector<Variable>& variables);

// The entry with this exact full name, or null.
const Variable* FindVariable(const SymbolTable& table, const std::string& name);

}  // namespace symbols
