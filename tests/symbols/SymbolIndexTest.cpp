// The symbol index on real firmware images: the fixture sources (fixtures/) compiled now by each
// compiler a user may build with, every address checked against the symbol table that nm reads
// from the same file, and files that cannot be used.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "symbols/Composition.h"
#include "symbols/SymbolFilter.h"
#include "symbols/SymbolIndex.h"

namespace fs = std::filesystem;
using symbols::Reason;
using symbols::Variable;

namespace {

// One compiler to build the fixtures with, and what goes with its output: nm is the matching
// symbol reader, bigEndian the byte order expected of the file. Build takes the first word of
// compile as the program to look for, so the compiler's name must come first.
struct Toolchain {
  const char* name;
  std::string compile;  // compiler and flags; sources and -o follow
  const char* nm;
  bool bigEndian;
};

void PrintTo(const Toolchain& t, std::ostream* os) { *os << t.name; }

// No C library or startup code is linked, so -e main names the entry; it is also a root from which
// --gc-sections decides what stays. kToolchains uses this string while it is initialized, so this
// definition must stay above it.
const std::string kCortexM = "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -nostdlib -e main ";
// Add new entries at the end: tests below take the host gcc as kToolchains[3]. The hosted builds
// need -no-pie, because a position-independent file is refused by the loader.
const std::vector<Toolchain> kToolchains = {
    {"CortexM_Dwarf4", kCortexM + "-gdwarf-4", "arm-none-eabi-nm", false},
    {"CortexM_Dwarf5", kCortexM + "-gdwarf-5", "arm-none-eabi-nm", false},
    {"CortexM_BigEndian", kCortexM + "-mbig-endian -gdwarf-4", "arm-none-eabi-nm", true},
    {"HostGcc", "gcc -g -no-pie", "nm", false},
    // clang's DWARF 5 gives addresses as indices into .debug_addr (DW_OP_addrx).
    {"Clang_Dwarf5", "clang -gdwarf-5 -no-pie", "nm", false},
};

// One fresh directory per process, made on first use. mkdtemp writes the unique name over the X's,
// so it needs a string it may change.
fs::path WorkDir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "trelvik-symbols-XXXXXX").string();
    return fs::path(mkdtemp(tmpl.data()));
  }();
  return dir;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Standard output of the command, or an empty string when it could not be started. The exit status
// is dropped; a caller that needs it has the shell echo it.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool HaveTool(const std::string& name) { return Shell("command -v " + name); }

const std::string kSources = std::string(TRELVIK_SYMBOL_FIXTURES) + "/motor.c " + TRELVIK_SYMBOL_FIXTURES + "/uart.c";

// Builds the fixture firmware once per toolchain; empty when the compiler is not installed.
fs::path Build(const Toolchain& t, const std::string& extra = "-O0 -Wl,--gc-sections") {
  // Each parameterized test asks for its firmware again, so results are kept by the full set of
  // flags. An empty path is kept too, and a compiler found missing is not looked for again.
  static std::map<std::string, fs::path> built;
  const std::string key = t.compile + extra;
  if (auto it = built.find(key); it != built.end()) return it->second;
  const std::string compiler = t.compile.substr(0, t.compile.find(' '));
  fs::path out;
  if (HaveTool(compiler)) {
    out = WorkDir() / (std::string(t.name) + std::to_string(built.size()) + ".elf");
    if (!Shell(t.compile + " " + extra + " " + kSources + " -o " + out.string())) out.clear();
  }
  return built[key] = out;
}

struct NmSymbol {
  std::uint64_t address, size;
};
// nm -S: "address size type name" for every defined symbol with a size.
std::multimap<std::string, NmSymbol> NmSymbols(const Toolchain& t, const fs::path& elf) {
  std::multimap<std::string, NmSymbol> out;
  std::istringstream lines(Output(std::string(t.nm) + " -S --defined-only " + elf.string()));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string address, size, type, name;
    // A symbol without a size has only three columns, so the fourth read fails and the line is
    // passed over.
    if (f >> address >> size >> type >> name)
      out.emplace(name, NmSymbol{std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)});
  }
  return out;
}

const Variable* Find(const symbols::SymbolTable& table, const std::string& name) {
  return symbols::FindVariable(table, name);
}

// What the fuzz target checks too: a nonzero address lies wholly in one allocated section.
void ExpectAddressesInSections(const symbols::SymbolTable& table) {
  for (const Variable& v : table.variables) {
    if (v.address == 0) continue;
    bool inside = false;
    // Compares the offset into the section with its size, so s.address + s.size, which could wrap
    // in a damaged file, is never formed. A variable of size 0 counts as one byte and so may not
    // sit just past the end.
    for (const symbols::Section& s : table.sections)
      inside |= v.address >= s.address && v.address - s.address + std::max<std::uint64_t>(v.size, 1) <= s.size;
    EXPECT_TRUE(inside) << v.name;
  }
}

class SymbolIndex : public ::testing::TestWithParam<Toolchain> {
 protected:
  void SetUp() override {
    elf_ = Build(GetParam());
    // A skip here, or a fatal failure below, keeps the test body from running, so the bodies can
    // use table_ without checking it.
    if (elf_.empty()) GTEST_SKIP() << GetParam().compile << " is not installed (scripts/deps installs it)";
    table_ = symbols::LoadSymbolFile(elf_.string());
    ASSERT_TRUE(table_.ok()) << table_.error;
  }
  fs::path elf_;
  symbols::SymbolTable table_;
};

TEST_P(SymbolIndex, EachKindOfVariable) {
  struct Case {
    const char* name;
    std::uint64_t size;
    const char* type;
    bool isSigned;
    Reason reason;
  };
  // Long arrays are listed element by element up to a limit: big_array shows 0 to 255, and the
  // rest is one row of 744 elements, 744 * 2 = 1488 bytes.
  const Case cases[] = {
      {"motor.speed", 2, "int16_t", true, Reason::kPlottable},
      {"motor.current", 2, "uint16_t", false, Reason::kPlottable},
      {"motor.pid.ki", 2, "int16_t", true, Reason::kPlottable},         // nested struct
      {"points[3].y", 2, "int16_t", true, Reason::kPlottable},          // array of structs
      {"adc_buf[7]", 2, "int16_t", true, Reason::kPlottable},
      {"filtered", 2, "sample_t", true, Reason::kPlottable},            // typedef of volatile
      {"status", 2, "volatile uint16_t", false, Reason::kPlottable},
      {"motor.c:counter", 2, "int16_t", true, Reason::kPlottable},      // statics of one name
      {"uart.c:counter", 2, "int16_t", true, Reason::kPlottable},
      {"big_array[255]", 2, "int16_t", true, Reason::kPlottable},
      {"big_array[256..999]", 1488, "int16_t", true, Reason::kNotListed},
      {"motor.flags", 4, "unsigned int", false, Reason::kBitField},
      {"motor.position", 4, "uint32_t", false, Reason::kTooLarge},
      {"uptime", 4, "uint32_t", false, Reason::kTooLarge},
      {"gain", 4, "float", true, Reason::kFloat},
      {"table[2]", 2, "const int16_t", true, Reason::kReadOnly},        // in flash
      {"dropped", 2, "int16_t", true, Reason::kCollected},              // --gc-sections
      {"duty", 1, "uint8_t", false, Reason::kByte},                     // would be read with its neighbour
      {"frame.tag", 1, "uint8_t", false, Reason::kByte},
      {"frame.value", 2, "int16_t", true, Reason::kOddAddress},         // packed: an unaligned read
      {"frame.stamp", 4, "uint32_t", false, Reason::kOddAddress},       // so are both its halves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Variable* v = Find(table_, c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->size, c.size);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->isSigned, c.isSigned);
    EXPECT_EQ(v->reason, c.reason) << symbols::ReasonText(*v);
    EXPECT_EQ(v->reason == Reason::kPlottable, symbols::ReasonText(*v).empty());
  }
  EXPECT_EQ(Find(table_, "big_array[256]"), nullptr);
  EXPECT_EQ(Find(table_, "counter"), nullptr);  // the clash is told apart
  EXPECT_EQ(Find(table_, "dropped")->address, 0u);

  // Members at their offsets; a 32-bit value's halves in the file's byte order.
  const std::uint64_t motor = Find(table_, "motor.speed")->address;
  EXPECT_EQ(Find(table_, "motor.pid.ki")->address, motor + 6);
  // Three elements of 4 bytes and then y at byte 2: 3 * 4 + 2 = 14.
  EXPECT_EQ(Find(table_, "points[3].y")->address, Find(table_, "points[0].x")->address + 14);
  const Variable* position = Find(table_, "motor.position");
  EXPECT_EQ(position->address, motor + 8);
  // A big-endian file stores the high half at the lower address, so the low half is 2 bytes on.
  EXPECT_EQ(position->lowHalf, position->address + (GetParam().bigEndian ? 2 : 0));
  EXPECT_EQ(position->highHalf, position->address + (GetParam().bigEndian ? 0 : 2));
  EXPECT_NE(symbols::ReasonText(*position).find("low half"), std::string::npos);
  EXPECT_NE(symbols::ReasonText(*Find(table_, "duty")).find("8-bit"), std::string::npos);
  EXPECT_NE(symbols::ReasonText(*Find(table_, "frame.value")).find("odd address"), std::string::npos);
  EXPECT_EQ(Find(table_, "frame.value")->address % 2, 1u);
  // Choosable is narrower than readable: duty is turned down here although ReadOf composes it from
  // its word, as ReadThroughWords shows.
  for (const char* unreadable : {"duty", "frame.value", "frame.stamp"})
    EXPECT_FALSE(symbols::Choosable(*Find(table_, unreadable))) << unreadable;
  EXPECT_EQ(table_.bigEndian, GetParam().bigEndian);
}

// Takes the linker's symbol table as an independent witness: an element or member must lie inside
// the symbol of the variable it belongs to.
TEST_P(SymbolIndex, EveryAddressIsInTheSymbolTable) {
  const auto nm = NmSymbols(GetParam(), elf_);
  ASSERT_FALSE(nm.empty());
  int checked = 0;
  for (const Variable& v : table_.variables) {
    if (v.address == 0) continue;
    // "uart.c:counter" -> counter, "points[3].y" -> points
    std::string root = v.name.substr(v.name.find(':') == std::string::npos ? 0 : v.name.find(':') + 1);
    // The file prefix has to go first, since it holds a dot itself: cutting uart.c:counter at the
    // first dot would leave uart. After that motor.pid.ki becomes motor.
    root = root.substr(0, root.find_first_of(".["));
    bool within = false;
    // A static's name can match several symbols, and lying in any one of them is enough here; the
    // check of the two counters below catches both having been given one address.
    auto [first, last] = nm.equal_range(root);
    for (auto it = first; it != last; ++it)
      within |= v.address >= it->second.address && v.address + v.size <= it->second.address + it->second.size;
    EXPECT_TRUE(within) << v.name << " at " << std::hex << v.address;
    ++checked;
  }
  EXPECT_GT(checked, 40);
  EXPECT_NE(Find(table_, "motor.c:counter")->address, Find(table_, "uart.c:counter")->address);
  ExpectAddressesInSections(table_);
}

// What is read through words: 32-bit values as two halves in the file's byte order, a byte and
// bit-fields from the aligned word that holds them (at the word's edges too), an enum's names;
// 64 bits and double are still refused with their reason.
TEST_P(SymbolIndex, ReadThroughWords) {
  const bool be = GetParam().bigEndian;
  auto read = [&](const char* name) {
    const Variable* v = Find(table_, name);
    EXPECT_NE(v, nullptr) << name;
    return v ? symbols::ReadOf(*v) : std::nullopt;
  };
  // Bit-fields are allocated from the bottom of the word on little-endian targets and from the top
  // on big-endian ones, so the shift turns from start to 16 - start - width. For motor.mode, start
  // 3 and width 5, that is 3 or 16 - 3 - 5 = 8. edges.mid gives 1 both ways: 16 - 1 - 14 = 1.
  const struct {
    const char* name;
    symbols::ComposeKind kind;
    std::uint64_t offset;  // of the first word, from the variable's own address
    int shift, width;      // bit pieces only
  } cases[] = {
      {"gain", symbols::ComposeKind::kFloat32, 0, 0, 16},
      {"uptime", symbols::ComposeKind::kUint32, 0, 0, 16},
      {"offset_count", symbols::ComposeKind::kInt32, 0, 0, 16},
      {"motor.flags", symbols::ComposeKind::kBits, 0, be ? 13 : 0, 3},
      {"motor.mode", symbols::ComposeKind::kBits, 0, be ? 8 : 3, 5},
      {"edges.low", symbols::ComposeKind::kBits, 0, be ? 15 : 0, 1},
      {"edges.mid", symbols::ComposeKind::kBits, 0, 1, 14},
      {"edges.top", symbols::ComposeKind::kBits, 0, be ? 0 : 15, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read(c.name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->how.kind, c.kind);
    EXPECT_EQ(r->addresses[0], (Find(table_, c.name)->address + c.offset) & ~std::uint64_t{1});
    if (c.kind == symbols::ComposeKind::kBits) {
      EXPECT_EQ(r->how.shift, c.shift);
      EXPECT_EQ(r->how.width, c.width);
    } else {
      // The words are read in address order in both byte orders; only highFirst says how to join
      // them.
      EXPECT_EQ(r->addresses[1], r->addresses[0] + 2);
      EXPECT_EQ(r->how.highFirst, be);
    }
  }

  // A byte: the aligned word that holds it, whichever half it is.
  for (const char* name : {"duty", "frame.tag"}) {
    SCOPED_TRACE(name);
    const std::uint64_t at = Find(table_, name)->address;
    const auto r = read(name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->addresses[0], at & ~std::uint64_t{1});
    EXPECT_EQ(r->how.width, 8);
    // An odd address means the upper byte when little-endian and the lower when big-endian: at an
    // odd address the shift is 8 or 0, at an even one 0 or 8.
    EXPECT_EQ(r->how.shift, ((at & 1) != 0) != be ? 8 : 0);
  }

  const Variable* gear = Find(table_, "gear");
  ASSERT_NE(gear, nullptr);
  EXPECT_TRUE(symbols::ReadOf(*gear));  // a byte or a 32-bit pair, as the compiler sizes enums
  EXPECT_EQ(symbols::EnumeratorName(*gear, 3), "GEAR_DRIVE");
  EXPECT_EQ(symbols::EnumeratorName(*gear, -1), "GEAR_REVERSE");
  EXPECT_EQ(symbols::EnumeratorName(*gear, 2), "");

  for (const char* name : {"ratio", "total", "motor.pid"}) {
    SCOPED_TRACE(name);
    // A whole struct such as motor.pid need not have a row of its own. The two checks after the
    // loop make sure that ratio and total were there and were tested.
    if (const Variable* v = Find(table_, name)) {
      EXPECT_FALSE(symbols::ReadOf(*v));
      EXPECT_FALSE(symbols::ReasonText(*v).empty());
    }
  }
  EXPECT_NE(Find(table_, "ratio"), nullptr);
  EXPECT_NE(Find(table_, "total"), nullptr);
}

// The name given here ends the test's name, and GoogleTest allows only letters, digits and
// underscores in it.
INSTANTIATE_TEST_SUITE_P(Compilers, SymbolIndex, ::testing::ValuesIn(kToolchains),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that cannot be used: one clear line each, and no variables.
TEST(SymbolIndexErrors, FilesThatCannotBeUsed) {
  const fs::path dir = WorkDir();
  const std::string text = (dir / "notes.txt").string();
  // The temporary stream is closed at the end of the statement, so the text is written out before
  // the loader opens the file.
  std::ofstream(text) << "not a firmware image\n";
  // These builds need the host gcc and fail without it; there is no skip here as in the
  // parameterized suite.
  ASSERT_TRUE(Shell("gcc -g -c " + std::string(TRELVIK_SYMBOL_FIXTURES) + "/uart.c -o " + (dir / "uart.o").string()));
  ASSERT_TRUE(Shell("gcc -O0 -no-pie " + kSources + " -o " + (dir / "nodebug").string()));
  ASSERT_TRUE(Shell("gcc -g -pie -fPIE " + kSources + " -o " + (dir / "pie").string()));
  // Firmware built without -g, linked with a library that has debug information of its own.
  const std::string library = (dir / "library.c").string();
  std::ofstream(library) << "int library_helper(int x) { return x + 1; }\n";
  ASSERT_TRUE(Shell("gcc -g -c " + library + " -o " + (dir / "library.o").string()));
  // Debug information is present, but only for library.c, so finding some is not enough: the
  // answer must be the same as for no -g at all.
  ASSERT_TRUE(Shell("gcc -O0 -no-pie " + kSources + " " + (dir / "library.o").string() + " -o " +
                    (dir / "librarydebug").string()));
  struct Case {
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {(dir / "missing.elf").string(), "cannot open"},
      {text, "not an ELF file"},
      {(dir / "uart.o").string(), "relocatable object"},
      {(dir / "nodebug").string(), "build the firmware with -g"},
      {(dir / "librarydebug").string(), "build the firmware with -g"},
      {(dir / "pie").string(), "position-independent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const symbols::SymbolTable t = symbols::LoadSymbolFile(c.path);
    EXPECT_NE(t.error.find(c.says), std::string::npos) << t.error;
    EXPECT_EQ(t.error.find('\n'), std::string::npos);
    EXPECT_TRUE(t.variables.empty());
  }
}

// A file cut short anywhere, or with bytes damaged, is refused or read in part, never more.
TEST(SymbolIndexErrors, TruncatedAndDamagedFiles) {
  const fs::path elf = Build(kToolchains[3]);
  ASSERT_FALSE(elf.empty());
  std::ifstream in(elf, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes sure each cut below lies inside the file and size - 200 does not wrap.
  ASSERT_GT(bytes.size(), 4096u);
  for (std::size_t cut : {std::size_t(3), std::size_t(52), std::size_t(64), bytes.size() / 3, bytes.size() / 2,
                          bytes.size() - 200, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    // Whether the cut file is refused is left open; the demand is that a variable still listed
    // with an address lies within a section.
    const symbols::SymbolTable t = symbols::LoadSymbolImage(bytes.data(), cut);
    ExpectAddressesInSections(t);
  }
  std::vector<char> damaged = bytes;
  // The first 64 bytes stay whole, so the damage falls on what follows them. XOR with a nonzero
  // value changes each byte it touches, and the fixed stride makes a failure repeatable.
  for (std::size_t i = 64; i < damaged.size(); i += 97) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  ExpectAddressesInSections(symbols::LoadSymbolImage(damaged.data(), damaged.size()));
}

TEST(SymbolFilter, WordsMatchAnywhereInAnyCase) {
  std::vector<Variable> vars(4);
  vars[0].name = "motor.speed";
  vars[1].name = "motor.pid.kp";
  vars[2].name = "adc_buf[3]";
  vars[3].name = "uart.c:Counter";
  const symbols::SymbolFilter filter(vars);
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(filter.Match(""), (V{0, 1, 2, 3}));
  EXPECT_EQ(filter.Match("MOTOR"), (V{0, 1}));
  EXPECT_EQ(filter.Match("motor kp"), (V{1}));
  EXPECT_EQ(filter.Match("counter"), (V{3}));
  EXPECT_EQ(filter.Match("buf[3"), (V{2}));
  EXPECT_EQ(filter.Match("nothing"), V{});
}

TEST(SymbolFilter, PlottableFirstInNaturalOrder) {
  std::vector<Variable> vars(4);
  vars[0].name = "buf[10]";
  vars[1].name = "buf[2]";
  vars[2].name = "a_wide";
  vars[3].name = "z";
  vars[0].reason = vars[1].reason = vars[3].reason = Reason::kPlottable;
  vars[2].reason = Reason::kTooLarge;
  // Plain text order would put buf[10] before buf[2], since 1 sorts before 2; here the digits
  // count as a number. a_wide comes last in spite of its letter because it is not plottable.
  symbols::SortForPicking(vars);
  EXPECT_EQ(vars[0].name, "buf[2]");
  EXPECT_EQ(vars[1].name, "buf[10]");
  EXPECT_EQ(vars[2].name, "z");
  EXPECT_EQ(vars[3].name, "a_wide");
}

// Where a channel plots a variable, as the picker, the window and the recorder all take it: a
// 32-bit integer at its low half (either byte order), nothing wider, no float, and nothing past
// the wire's 32-bit addresses.
TEST(PlotRule, WhereEachKindIsPlotted) {
  const auto make = [](Reason reason, std::uint64_t size, std::uint64_t address, std::uint64_t low, std::uint64_t high) {
    Variable v;
    v.reason = reason;
    v.size = size;
    v.address = address;
    v.lowHalf = low;
    v.highHalf = high;
    return v;
  };
  using symbols::PlotAs;
  // The address column holds even where nothing is plotted: PlotAddress then gives the variable's
  // own address. In the big-endian row it gives 0x20000022, the low half. Past 4 GiB HowPlotted
  // still answers by kind, and it is Choosable that says no.
  const struct {
    const char* what;
    Variable v;
    PlotAs as;
    std::uint64_t address;
    bool choosable;
  } cases[] = {
      {"16-bit", make(Reason::kPlottable, 2, 0x20000010, 0, 0), PlotAs::kWhole, 0x20000010, true},
      {"32-bit little-endian", make(Reason::kTooLarge, 4, 0x20000020, 0x20000020, 0x20000022), PlotAs::kLowHalf, 0x20000020, true},
      {"32-bit big-endian", make(Reason::kTooLarge, 4, 0x20000020, 0x20000022, 0x20000020), PlotAs::kLowHalf, 0x20000022, true},
      {"64-bit", make(Reason::kTooLarge, 8, 0x20000030, 0, 0), PlotAs::kNot, 0x20000030, false},
      {"float", make(Reason::kFloat, 4, 0x20000040, 0, 0), PlotAs::kNot, 0x20000040, false},
      {"read-only", make(Reason::kReadOnly, 2, 0x08000000, 0, 0), PlotAs::kNot, 0x08000000, false},
      {"16-bit past 4 GiB", make(Reason::kPlottable, 2, 0x100000000, 0, 0), PlotAs::kWhole, 0x100000000, false},
      {"32-bit past 4 GiB", make(Reason::kTooLarge, 4, 0x100000000, 0x100000000, 0x100000002), PlotAs::kLowHalf,
       0x100000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(symbols::HowPlotted(c.v), c.as);
    EXPECT_EQ(symbols::PlotAddress(c.v), c.address);
    EXPECT_EQ(symbols::Choosable(c.v), c.choosable);
  }
}

// The command-line tool: a line per variable, and one line on stderr with a failing exit.
TEST(SymbolTool, ListsAndRefuses) {
  const fs::path elf = Build(kToolchains[3]);
  ASSERT_FALSE(elf.empty());
  const std::string tool = TRELVIK_SYMBOLS_TOOL;
  // The expected text takes its addresses from the same index, so they may move with the compiler.
  // ki is listed before kp, and the address is padded to eight hex digits.
  EXPECT_EQ(Output(tool + " " + elf.string() + " pid.k"),
            [&] {
              const auto t = symbols::LoadSymbolFile(elf.string());
              char line[200];
              std::string want;
              for (const char* n : {"motor.pid.ki", "motor.pid.kp"}) {
                std::snprintf(line, sizeof line, "%s\t%08llX\t2\tint16_t\n", n,
                              static_cast<unsigned long long>(symbols::FindVariable(t, n)->address));
                want += line;
              }
              return want;
            }());
  EXPECT_NE(Output(tool + " " + elf.string() + " uptime").find("\t4\tuint32_t\t32 bits: plot its low half at "),
            std::string::npos);
  const std::string o = (WorkDir() / "uart.o").string();
  ASSERT_TRUE(Shell("gcc -g -c " + std::string(TRELVIK_SYMBOL_FIXTURES) + "/uart.c -o " + o));
  // Error text is merged into the output, and the exit status is echoed, because Output returns
  // neither by itself.
  EXPECT_EQ(Output(tool + " " + o + " 2>&1; echo rc=$?"),
            "trelvik-symbols: " + o + ": a relocatable object file (.o): its addresses are not final; load the "
            "linked firmware\nrc=1\n");
}

}  // namespace
