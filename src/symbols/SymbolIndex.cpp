/*
 * Reads a linked ELF program and its DWARF debug information into a flat list of variables, in
 * which each scalar inside a struct or array is an entry of its own with address, type text and a
 * reason that tells how it can be plotted. The two Load functions open an image and pass it to
 * Read, which notes the section ranges, gathers raw variables with Collect, merges duplicates and
 * expands each one through Reader's cached layouts. Types are carried between these steps as DIE
 * offsets. An image that cannot be read comes back as a text in the table's error.
 */
#include "symbols/SymbolIndex.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace symbols {
namespace {

// Deeper type nesting than this is a damaged or hostile file (or a cycle), not C.
constexpr int kMaxTypeDepth = 48;
// One variable's expansion stops here; the rest is one kNotListed entry.
constexpr std::size_t kMaxLeavesPerType = 65536;

// One plottable piece of a type, relative to the start of the variable.
struct Leaf {
  std::string suffix;  // ".speed", "[3]", "[2].x", "" for a scalar
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string type;
  bool isSigned = false;
  Reason reason = Reason::kNoType;
  bool isFloat = false;
  // A bit-field: its first bit counted from bit 0 of the byte at `offset`, in the file's bit
  // order (from the least significant bit little-endian, from the most significant big-endian).
  std::uint64_t bitOffset = 0;
  std::uint64_t bitSize = 0;
  std::shared_ptr<const Enumerators> enumerators;
};
using Layout = std::vector<Leaf>;

// The kind of a type once typedefs and qualifiers are looked through. ScalarReason combines it
// with the size.
enum class Category { kInteger, kFloat, kPointer, kStruct, kArray, kOther };

// A type as a whole, without its members. The size is absent when the file gives none, but an
// array of unknown bounds gets 0 instead.
struct TypeInfo {
  std::string name;
  std::optional<std::uint64_t> size;
  bool isSigned = false;
  Category category = Category::kOther;
  bool binaryFloat = false;  // IEEE 754 (not complex, not decimal)
  std::shared_ptr<const Enumerators> enumerators;
};

// An unsigned attribute, or nothing when it is missing or of another form. The integrating lookup
// also follows DW_AT_specification and DW_AT_abstract_origin, so a definition finds what only its
// declaration states.
std::optional<std::uint64_t> UData(Dwarf_Die* die, unsigned name) {
  Dwarf_Attribute attr;
  Dwarf_Word value;
  if (!dwarf_attr_integrate(die, name, &attr) || dwarf_formudata(&attr, &value) != 0) return std::nullopt;
  return value;
}

// A missing or unreadable flag counts as false.
bool Flag(Dwarf_Die* die, unsigned name) {
  Dwarf_Attribute attr;
  bool value = false;
  return dwarf_attr_integrate(die, name, &attr) && dwarf_formflag(&attr, &value) == 0 && value;
}

bool TypeOf(Dwarf_Die* die, Dwarf_Die* type) {
  Dwarf_Attribute attr;
  return dwarf_attr_integrate(die, DW_AT_type, &attr) && dwarf_formref_die(&attr, type) != nullptr;
}

std::string Name(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  const char* s = dwarf_attr_integrate(die, DW_AT_name, &attr) ? dwarf_formstring(&attr) : nullptr;
  return s ? std::string(s) : std::string();
}

// Array bounds: the element count of one subrange, when the file gives it.
std::optional<std::uint64_t> Count(Dwarf_Die* subrange) {
  if (auto c = UData(subrange, DW_AT_count)) return *c;
  Dwarf_Attribute attr;
  Dwarf_Sword upper;
  if (!dwarf_attr_integrate(subrange, DW_AT_upper_bound, &attr) || dwarf_formsdata(&attr, &upper) != 0)
    return std::nullopt;  // a flexible array member or a bound held in a variable
  std::int64_t lower = 0;
  if (auto l = UData(subrange, DW_AT_lower_bound)) lower = static_cast<std::int64_t>(*l);
  // int a[4] has upper bound 3 and lower bound 0, so the count is 3 - 0 + 1 = 4. An upper bound
  // below the lower one is an empty array, tested first because the unsigned difference would be
  // huge.
  if (upper < lower) return 0;
  return static_cast<std::uint64_t>(upper - lower) + 1;
}

// One count per dimension, in the file's order: int m[2][3] gives {2, 3}. A bound that cannot be
// read counts as 0, which makes the array expand to nothing. The list stops at 17 entries, and
// that also bounds the recursion of ExpandArray.
std::vector<std::uint64_t> Dimensions(Dwarf_Die* array) {
  std::vector<std::uint64_t> dims;
  Dwarf_Die child;
  if (dwarf_child(array, &child) != 0) return dims;
  do {
    if (dwarf_tag(&child) == DW_TAG_subrange_type || dwarf_tag(&child) == DW_TAG_enumeration_type) {
      auto c = Count(&child);
      dims.push_back(c ? *c : 0);
      if (dims.size() > 16) break;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return dims;
}

// True means that the product does not fit; *out then holds the wrapped value and must not be
// used.
bool MulOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
  return __builtin_mul_overflow(a, b, out);
}

// Answers two questions about a type: Describe gives its name, size and category, and LayoutOf
// gives its scalar pieces with their offsets. Both recurse from type to type with a depth count,
// so that damaged type references cannot recurse for ever.
class Reader {
 public:
  Reader(std::uint64_t addressSize, bool bigEndian) : addressSize_(addressSize), bigEndian_(bigEndian) {}

  // The result is cached only after the recursion returns, so a cyclic chain of types is ended by
  // the depth limit and not by the cache. A struct that points to itself is no such chain, because
  // describing a struct does not visit its members.
  TypeInfo Describe(Dwarf_Die* type, int depth = 0) {
    const Dwarf_Off key = dwarf_dieoffset(type);
    if (auto it = types_.find(key); it != types_.end()) return it->second;
    TypeInfo info = DescribeUncached(type, depth);
    types_.emplace(key, info);
    return info;
  }

  // The pieces of a type; cached, so that each struct is walked once however many variables use it.
  const Layout& LayoutOf(Dwarf_Die* type, int depth = 0) {
    const Dwarf_Off key = dwarf_dieoffset(type);
    if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
    Layout layout;
    if (depth <= kMaxTypeDepth) {
      // A cycle meets its own placeholder: empty, so it ends.
      layouts_.emplace(key, Layout{});
      layout = BuildLayout(type, depth);
    }
    // Callers hold on to the returned reference. That works because unordered_map keeps references
    // to its elements valid when it grows.
    return layouts_[key] = std::move(layout);
  }

 private:
  // Builds the text from the inside out: for a pointer to const char, "char" becomes "const char"
  // and then "const char *". Only the inner type's description is needed, never its layout.
  TypeInfo DescribeUncached(Dwarf_Die* type, int depth) {
    TypeInfo info;
    if (depth > kMaxTypeDepth) return info;
    Dwarf_Die inner;
    const bool hasInner = TypeOf(type, &inner);
    const int tag = dwarf_tag(type);
    const std::string name = Name(type);
    auto byteSize = [&] { return UData(type, DW_AT_byte_size); };
    switch (tag) {
      case DW_TAG_base_type: {
        info.name = name.empty() ? "?" : name;
        info.size = byteSize();
        const auto enc = UData(type, DW_AT_encoding).value_or(0);
        info.isSigned = enc == DW_ATE_signed || enc == DW_ATE_signed_char || enc == DW_ATE_signed_fixed ||
                        enc == DW_ATE_float || enc == DW_ATE_decimal_float;
        // An encoding that is missing or not listed here ends up as an unsigned integer.
        info.category = (enc == DW_ATE_float || enc == DW_ATE_complex_float || enc == DW_ATE_decimal_float)
                            ? Category::kFloat
                            : Category::kInteger;
        info.binaryFloat = enc == DW_ATE_float;
        return info;
      }
      case DW_TAG_enumeration_type: {
        info.name = "enum " + (name.empty() ? std::string("<anonymous>") : name);
        info.size = byteSize();
        // C's enums are int unless the file names the type beneath.
        info.isSigned = hasInner ? Describe(&inner, depth + 1).isSigned : true;
        info.category = Category::kInteger;
        info.enumerators = EnumeratorsOf(type, info.isSigned);
        return info;
      }
      case DW_TAG_pointer_type:
      case DW_TAG_reference_type:
      case DW_TAG_rvalue_reference_type:
      case DW_TAG_ptr_to_member_type: {
        const std::string pointee = hasInner ? Describe(&inner, depth + 1).name : "void";
        info.name = pointee + (tag == DW_TAG_pointer_type ? " *" : " &");
        // Producers may leave out a pointer's size; the address size of the ELF class then stands
        // in.
        info.size = byteSize().value_or(addressSize_);
        info.category = Category::kPointer;
        return info;
      }
      case DW_TAG_structure_type:
      case DW_TAG_class_type:
      case DW_TAG_union_type: {
        const char* kind = tag == DW_TAG_union_type ? "union " : tag == DW_TAG_class_type ? "class " : "struct ";
        info.name = kind + (name.empty() ? std::string("<anonymous>") : name);
        info.size = byteSize();
        info.category = Category::kStruct;
        return info;
      }
      case DW_TAG_array_type: {
        TypeInfo element = hasInner ? Describe(&inner, depth + 1) : TypeInfo{};
        info.name = element.name.empty() ? "?" : element.name;
        std::uint64_t total = element.size.value_or(0);
        // For int[2][3] with 4-byte elements the total goes 4, 8, 24. An overflow sets it to 0,
        // where it stays through the remaining dimensions. The total counts only if the file gives
        // no size for the array itself.
        for (std::uint64_t d : Dimensions(type)) {
          info.name += "[" + std::to_string(d) + "]";
          if (MulOverflows(total, d, &total)) total = 0;
        }
        info.size = byteSize() ? byteSize() : std::optional<std::uint64_t>(total);
        info.category = Category::kArray;
        return info;
      }
      case DW_TAG_typedef: {
        TypeInfo target = hasInner ? Describe(&inner, depth + 1) : TypeInfo{};
        // Only the name changes. Size, category, sign and enumerators stay those of the target, so
        // a typedef of a 2-byte integer is still plottable.
        target.name = name.empty() ? target.name : name;
        return target;
      }
      case DW_TAG_const_type:
      case DW_TAG_volatile_type:
      case DW_TAG_restrict_type:
      case DW_TAG_atomic_type: {
        // A qualifier without an inner type is how DWARF writes const void.
        TypeInfo target = hasInner ? Describe(&inner, depth + 1) : TypeInfo{"void", std::nullopt, false, Category::kOther};
        const char* q = tag == DW_TAG_const_type      ? "const"
                        : tag == DW_TAG_volatile_type ? "volatile"
                        : tag == DW_TAG_restrict_type ? "restrict"
                                                      : "_Atomic";
        // A qualified pointer reads "char * const"; anything else "const int".
        target.name = target.category == Category::kPointer ? target.name + " " + q : std::string(q) + " " + target.name;
        return target;
      }
      case DW_TAG_subroutine_type:
        info.name = "function";
        return info;
      default:
        info.name = name.empty() ? "?" : name;
        info.size = byteSize();
        return info;
    }
  }

  static std::shared_ptr<const Enumerators> EnumeratorsOf(Dwarf_Die* type, bool isSigned) {
    // A few hundred names make a readout; a damaged file's millions would not.
    constexpr std::size_t kMaxEnumerators = 4096;
    auto list = std::make_shared<Enumerators>();
    Dwarf_Die child;
    if (dwarf_child(type, &child) != 0) return list;
    do {
      // In a do-while, continue jumps to the condition, which is where the walk steps to the next
      // sibling, so a skipped child cannot stall the loop.
      if (dwarf_tag(&child) != DW_TAG_enumerator) continue;
      Dwarf_Attribute attr;
      if (!dwarf_attr(&child, DW_AT_const_value, &attr)) continue;
      std::int64_t value;
      Dwarf_Sword sv;
      Dwarf_Word uv;
      // The sign decides which reading is tried first, so that negative enumerators keep their
      // value. One that can be read neither way is left out of the list.
      if (isSigned && dwarf_formsdata(&attr, &sv) == 0)
        value = sv;
      else if (dwarf_formudata(&attr, &uv) == 0)
        value = static_cast<std::int64_t>(uv);
      else
        continue;
      list->emplace_back(value, Name(&child));
    } while (list->size() < kMaxEnumerators && dwarf_siblingof(&child, &child) == 0);
    return list;
  }

  // Peels typedefs and qualifiers to the type that decides the layout.
  bool Underlying(Dwarf_Die* type, Dwarf_Die* out) {
    *out = *type;
    // False means that the chain ends without a type, as in const void, or has not ended after
    // kMaxTypeDepth steps, which also stops a cycle.
    for (int i = 0; i < kMaxTypeDepth; ++i) {
      const int tag = dwarf_tag(out);
      if (tag != DW_TAG_typedef && tag != DW_TAG_const_type && tag != DW_TAG_volatile_type &&
          tag != DW_TAG_restrict_type && tag != DW_TAG_atomic_type)
        return true;
      Dwarf_Die next;
      if (!TypeOf(out, &next)) return false;
      *out = next;
    }
    return false;
  }

  // Judges a scalar by size and category alone. A 2-byte integer or pointer is one word on the
  // wire and thus plottable; 1 byte gives kByte and 4 or 8 bytes give kTooLarge. A float gives
  // kFloat at any size. Read may later replace the reason once the address is known.
  static Reason ScalarReason(const TypeInfo& t) {
    if (!t.size || *t.size == 0) return Reason::kNoType;
    switch (t.category) {
      case Category::kFloat: return Reason::kFloat;
      case Category::kInteger:
      case Category::kPointer:
        if (*t.size == 1) return Reason::kByte;
        return *t.size == 2 ? Reason::kPlottable : Reason::kTooLarge;
      default: return Reason::kNoType;
    }
  }

  // Copies a nested type's leaves into the outer one: ".x" at offset 4, added with prefix "[2]"
  // and offset 16, becomes "[2].x" at 20. The source is a cached layout and stays relative to its
  // own start, so it can be reused. Leaves beyond the cap are dropped.
  static void Append(Layout& into, const Layout& from, const std::string& prefix, std::uint64_t offset) {
    for (const Leaf& l : from) {
      if (into.size() >= kMaxLeavesPerType) return;
      Leaf copy = l;
      copy.suffix.insert(0, prefix);
      copy.offset += offset;
      into.push_back(std::move(copy));
    }
  }

  // Replaces struct members and array elements by their own leaves, until only scalars, bit-fields
  // and entries that cannot be expanded remain. A scalar gives one leaf with an empty suffix. The
  // result may be empty, for an array of unknown length for example; Read then puts one entry in
  // its place.
  Layout BuildLayout(Dwarf_Die* type, int depth) {
    const TypeInfo info = Describe(type, depth);
    Dwarf_Die base;
    if (!Underlying(type, &base)) return {Leaf{"", 0, info.size.value_or(0), info.name, false, Reason::kNoType}};
    const int tag = dwarf_tag(&base);
    Layout layout;
    if (tag == DW_TAG_structure_type || tag == DW_TAG_class_type || tag == DW_TAG_union_type) {
      Dwarf_Die member;
      // A struct without children, such as one that is only declared, still gets one leaf, so that
      // the variable shows up in the list.
      if (dwarf_child(&base, &member) != 0) return {Leaf{"", 0, info.size.value_or(0), info.name, false, Reason::kNoType}};
      do {
        if (dwarf_tag(&member) != DW_TAG_member || Flag(&member, DW_AT_external)) continue;  // static members live elsewhere
        Dwarf_Die memberType;
        if (!TypeOf(&member, &memberType)) continue;
        const std::string memberName = Name(&member);
        const std::string prefix = memberName.empty() ? std::string() : "." + memberName;  // anonymous unions
        std::uint64_t offset = MemberOffset(&member);
        if (const auto bitSize = UData(&member, DW_AT_bit_size)) {
          const TypeInfo mt = Describe(&memberType, depth + 1);
          // Given in bits from the struct's start, a field is listed at the unit of its type that
          // holds it (as older producers give it), not at the byte its first bit is in.
          const std::uint64_t unit = mt.size.value_or(0);
          const auto dataBits = UData(&member, DW_AT_data_bit_offset);
          if (dataBits && unit > 0 && unit <= 8 && !UData(&member, DW_AT_data_member_location)) {
            // A 3-bit field at bit 45 of a struct, with a 4-byte type, has byte offset 5 at first.
            // Its unit starts at 45 / 32 * 4 = 4 and ends at bit 64, so the field is listed at
            // offset 4, and FirstBit gives 45 - 32 = 13. A packed field that crosses its unit, say
            // 5 bits from bit 30, keeps byte offset 3 and gets first bit 30 - 24 = 6.
            const std::uint64_t start = *dataBits / (unit * 8) * unit;
            if (*dataBits + *bitSize <= (start + unit) * 8) offset = start;
          }
          Leaf bits{prefix, offset, mt.size.value_or(0), mt.name, mt.isSigned, Reason::kBitField};
          bits.bitSize = *bitSize;
          bits.bitOffset = FirstBit(&member, offset, *bitSize, mt.size.value_or(0));
          bits.enumerators = mt.enumerators;
          layout.push_back(std::move(bits));
        } else {
          // An anonymous member adds its offset but no name, so its fields read as if they were
          // the outer struct's own.
          Append(layout, LayoutOf(&memberType, depth + 1), prefix, offset);
        }
        if (layout.size() >= kMaxLeavesPerType) break;
      } while (dwarf_siblingof(&member, &member) == 0);
      return layout;
    }
    if (tag == DW_TAG_array_type) {
      Dwarf_Die element;
      if (!TypeOf(&base, &element)) return {};
      const std::vector<std::uint64_t> dims = Dimensions(&base);
      if (dims.empty()) return {};
      const TypeInfo et = Describe(&element, depth + 1);
      const std::uint64_t elementSize = et.size.value_or(0);
      // The element is laid out once and copied for each index, so a large array costs one walk of
      // its element type.
      const Layout& elementLayout = LayoutOf(&element, depth + 1);
      ExpandArray(layout, dims, 0, "", 0, elementSize, et, elementLayout);
      return layout;
    }
    Leaf leaf{"", 0, info.size.value_or(0), info.name, info.isSigned, ScalarReason(info)};
    leaf.isFloat = info.binaryFloat;
    leaf.enumerators = info.enumerators;
    return {leaf};
  }

  // A bit-field's first bit from the byte at `byteOffset`, in the file's bit order. DWARF 4 and
  // later may give it from the struct's start (DW_AT_data_bit_offset); older producers count from
  // the most significant bit of a storage unit of the member type's size (DW_AT_bit_offset).
  std::uint64_t FirstBit(Dwarf_Die* member, std::uint64_t byteOffset, std::uint64_t bitSize, std::uint64_t typeSize) {
    if (auto data = UData(member, DW_AT_data_bit_offset)) return *data - byteOffset * 8;
    const std::uint64_t unitBits = UData(member, DW_AT_byte_size).value_or(typeSize) * 8;
    const std::uint64_t fromTop = UData(member, DW_AT_bit_offset).value_or(0);
    // The old attribute counts from the most significant bit, which is already the file's bit
    // order on a big-endian target.
    if (bigEndian_) return fromTop;
    // Little-endian turns the count round: 3 bits at offset 26 from the top of a 32-bit unit start
    // at bit 32 - 26 - 3 = 3. The comparison prevents the unsigned subtraction from wrapping when
    // the numbers do not fit together.
    return unitBits >= fromTop + bitSize ? unitBits - fromTop - bitSize : 0;
  }

  // One dimension after the other: m[i][j] from the innermost element's layout.
  void ExpandArray(Layout& layout, const std::vector<std::uint64_t>& dims, std::size_t d, const std::string& prefix,
                   std::uint64_t offset, std::uint64_t elementSize, const TypeInfo& et, const Layout& elementLayout) {
    // The stride of a dimension is the element size times all later dimensions. For m[2][3] with
    // 4-byte elements it is 12 for the first index and 4 for the second, so m[1][2] lies at 12 + 8
    // = 20.
    std::uint64_t stride = elementSize;
    for (std::size_t k = d + 1; k < dims.size(); ++k)
      if (MulOverflows(stride, dims[k], &stride)) return;
    const std::uint64_t shown = std::min(dims[d], kMaxArrayElements);
    for (std::uint64_t i = 0; i < shown && layout.size() < kMaxLeavesPerType; ++i) {
      std::uint64_t at;
      if (MulOverflows(i, stride, &at) || __builtin_add_overflow(at, offset, &at)) return;
      const std::string p = prefix + "[" + std::to_string(i) + "]";
      if (d + 1 < dims.size())
        ExpandArray(layout, dims, d + 1, p, at, elementSize, et, elementLayout);
      else
        Append(layout, elementLayout, p, at);
    }
    // The elements past the limit become one entry that covers their whole range. If the limit
    // were 100, an array of 150 4-byte elements would end with "[100..149]" at offset 400 and size
    // 200.
    if (dims[d] > shown && layout.size() < kMaxLeavesPerType) {
      std::uint64_t at, rest;
      if (MulOverflows(shown, stride, &at) || __builtin_add_overflow(at, offset, &at) ||
          MulOverflows(dims[d] - shown, stride, &rest))
        return;
      layout.push_back(Leaf{prefix + "[" + std::to_string(shown) + ".." + std::to_string(dims[d] - 1) + "]", at, rest,
                            et.name, et.isSigned, Reason::kNotListed});
    }
  }

  std::uint64_t MemberOffset(Dwarf_Die* member) {
    Dwarf_Attribute attr;
    if (dwarf_attr_integrate(member, DW_AT_data_member_location, &attr)) {
      Dwarf_Word value;
      if (dwarf_formudata(&attr, &value) == 0) return value;
      // DWARF 2: an expression, DW_OP_plus_uconst n.
      Dwarf_Op* ops;
      size_t n;
      if (dwarf_getlocation(&attr, &ops, &n) == 0 && n == 1 && ops[0].atom == DW_OP_plus_uconst) return ops[0].number;
      return 0;
    }
    // Rounds down to the byte that holds the first bit, 45 / 8 = 5; BuildLayout may then move the
    // field to the start of its unit.
    if (auto bits = UData(member, DW_AT_data_bit_offset)) return *bits / 8;
    return 0;  // a union's members
  }

  std::uint64_t addressSize_;
  bool bigEndian_;
  // DIE offsets are unique only within one file's debug information, so a Reader serves a single
  // Dwarf handle.
  std::unordered_map<Dwarf_Off, TypeInfo> types_;
  std::unordered_map<Dwarf_Off, Layout> layouts_;
};

// A variable's fixed address, if its location is one.
std::optional<std::uint64_t> FixedAddress(Dwarf_Die* var) {
  Dwarf_Attribute attr;
  if (!dwarf_attr(var, DW_AT_location, &attr)) return std::nullopt;
  Dwarf_Op* ops;
  size_t n;
  if (dwarf_getlocation(&attr, &ops, &n) != 0 || n == 0) return std::nullopt;  // a location list, or empty
  std::uint64_t address;
  switch (ops[0].atom) {
    case DW_OP_addr:
      address = ops[0].number;
      break;
    case DW_OP_addrx:
    case DW_OP_GNU_addr_index: {
      // DWARF 5: an index into .debug_addr.
      Dwarf_Attribute entry;
      Dwarf_Addr a;
      if (dwarf_getlocation_attr(&attr, &ops[0], &entry) != 0 || dwarf_formaddr(&entry, &a) != 0) return std::nullopt;
      address = a;
      break;
    }
    default:
      return std::nullopt;
  }
  // Constant additions may follow the address: 0x20000000 and then plus 8 gives 0x20000008. With
  // any other operation the address is not fixed, and the variable is treated as having none.
  for (size_t i = 1; i < n; ++i) {
    if (ops[i].atom != DW_OP_plus_uconst) return std::nullopt;  // a computed value, thread-local, ...
    address += ops[i].number;
  }
  return address;
}

// A variable as found in the debug information, before its type is expanded. An absent address
// means that it has no fixed one; the type is looked up again from its offset after duplicates are
// merged.
struct RawVariable {
  std::string name;
  std::string unit;  // the source file it was compiled from
  bool external = false;
  std::optional<std::uint64_t> address;
  Dwarf_Off typeOffset = 0;
  bool hasType = false;
};

// Both separators count, so a path written on Windows is shortened too.
std::string Basename(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends the variables of a unit's top level and of its namespaces, putting the scope in front:
// "x" in namespace "drv" becomes "drv::x". An unnamed namespace adds nothing. Functions are not
// entered, so their local variables are not collected.
void Collect(Dwarf_Die* parent, const std::string& scope, const std::string& unit, std::vector<RawVariable>& out,
             int depth) {
  Dwarf_Die child;
  if (depth > 8 || dwarf_child(parent, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_namespace) {
      const std::string ns = Name(&child);
      Collect(&child, scope + (ns.empty() ? std::string() : ns + "::"), unit, out, depth + 1);
      continue;
    }
    if (tag != DW_TAG_variable) continue;
    Dwarf_Attribute loc;
    const bool hasLocation = dwarf_attr(&child, DW_AT_location, &loc) != nullptr;
    // The location is tested first because Flag also looks through DW_AT_specification, where a
    // C++ definition meets the flag of its own declaration. A variable with neither location nor
    // flag, such as one optimised away, is kept and later listed with kNoAddress.
    if (!hasLocation && Flag(&child, DW_AT_declaration)) continue;  // defined elsewhere (or nowhere here)
    RawVariable v;
    v.name = Name(&child);
    if (v.name.empty()) continue;
    v.name.insert(0, scope);
    v.unit = unit;
    v.external = Flag(&child, DW_AT_external);
    v.address = FixedAddress(&child);
    Dwarf_Die type;
    if (TypeOf(&child, &type)) {
      v.typeOffset = dwarf_dieoffset(&type);
      v.hasType = true;
    }
    out.push_back(std::move(v));
    if (out.size() >= kMaxVariables) return;
  } while (dwarf_siblingof(&child, &child) == 0);
}

// Compares by subtraction because address + size could overflow. In a section of 0x100 bytes at
// 0x20000000, 4 bytes at 0x200000FC fit, as 0xFC <= 0x100 - 4, while 4 bytes at 0x200000FD do not.
const Section* SectionHolding(const std::vector<Section>& sections, std::uint64_t address, std::uint64_t size) {
  for (const Section& s : sections)
    if (address >= s.address && size <= s.size && address - s.address <= s.size - size) return &s;
  return nullptr;
}

// Which aligned 16-bit word holds the bits from `firstBit` (counted over the whole address
// space in the file's bit order) on, and where in that word's value they lie.
void PlaceInWord(Variable& v, std::uint64_t firstBit, std::uint64_t width, bool bigEndian) {
  // The byte at 0x1001 starts at bit 0x8008, so its word is 0x1000 and inWord is 8. Its shift is
  // then 8 on a little-endian core and 16 - 8 - 8 = 0 on a big-endian one.
  const std::uint64_t word = (firstBit / 8) & ~std::uint64_t{1};
  const std::uint64_t inWord = firstBit - word * 8;  // from the word's first byte, in bit order
  if (inWord + width > 16) return;                    // across two words
  v.wordAddress = word;
  v.bitWidth = static_cast<std::uint8_t>(width);
  // Little-endian counts from the least significant bit already; big-endian from the most.
  v.bitShift = static_cast<std::uint8_t>(bigEndian ? 16 - inWord - width : inWord);
}

// These two deleters let unique_ptr end the library handles on every return path.
struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
struct DwarfCloser {
  void operator()(Dwarf* d) const { dwarf_end(d); }
};

// Turns an open ELF handle into the table; the caller keeps the handle and ends it afterwards. The
// order matters: section ranges must be known before addresses can be judged, and duplicates must
// be merged before names are counted, or one variable seen twice would look like a clash. On an
// error the fields filled so far are returned with it.
SymbolTable Read(Elf* elf) {
  SymbolTable table;
  // libelf also gives a handle for a file that is not ELF, so the kind has to be asked for.
  if (elf_kind(elf) != ELF_K_ELF) {
    table.error = "not an ELF file";
    return table;
  }
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(elf, &ehdr)) {
    table.error = "damaged ELF file: " + std::string(elf_errmsg(-1));
    return table;
  }
  table.is64 = ehdr.e_ident[EI_CLASS] == ELFCLASS64;
  table.bigEndian = ehdr.e_ident[EI_DATA] == ELFDATA2MSB;
  if (ehdr.e_type == ET_REL) {
    table.error = "a relocatable object file (.o): its addresses are not final; load the linked firmware";
    return table;
  }
  if (ehdr.e_type == ET_DYN) {
    table.error = "a position-independent executable or shared library: its addresses are not fixed (link with -no-pie)";
    return table;
  }
  if (ehdr.e_type != ET_EXEC) {
    table.error = "not an executable ELF file (type " + std::to_string(ehdr.e_type) + ")";
    return table;
  }

  Elf_Scn* scn = nullptr;
  std::size_t names = 0;
  const bool haveNames = elf_getshdrstrndx(elf, &names) == 0;
  bool debugInfo = false;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) continue;
    if (const char* name = haveNames ? elf_strptr(elf, names, shdr.sh_name) : nullptr) {
      if (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".zdebug_info") == 0) debugInfo = true;
    }
    // Only sections that occupy memory in the target count. Debug sections lack SHF_ALLOC and
    // usually have address 0, so they would seem to hold low addresses.
    if ((shdr.sh_flags & SHF_ALLOC) == 0 || shdr.sh_size == 0 || shdr.sh_type == SHT_NULL) continue;
    table.sections.push_back(Section{shdr.sh_addr, shdr.sh_size, (shdr.sh_flags & SHF_WRITE) != 0});
  }
  if (!debugInfo) {
    table.error = "no debug information: build the firmware with -g";
    return table;
  }

  // Reads through the caller's Elf handle, so it has to end first; as a local of this function it
  // does.
  std::unique_ptr<Dwarf, DwarfCloser> dwarf(dwarf_begin_elf(elf, DWARF_C_READ, nullptr));
  if (!dwarf) {
    table.error = "damaged debug information: " + std::string(dwarf_errmsg(-1));
    return table;
  }

  const std::uint64_t addressSize = table.is64 ? 8 : 4;
  Reader reader(addressSize, table.bigEndian);
  std::vector<RawVariable> raw;
  Dwarf_Off offset = 0, next;
  size_t headerSize;
  int units = 0;
  bool damaged = false;
  Dwarf_Half version;
  std::uint8_t unitType;
  Dwarf_Die unitDie;
  for (;;) {
    const int r = dwarf_next_unit(dwarf.get(), offset, &next, &headerSize, &version, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
    // A positive result is the regular end and a negative one a damaged unit. Units read before
    // the damage are kept, and the error is reported only if there were none.
    if (r != 0) {
      damaged = r < 0;
      break;
    }
    Dwarf_Die cuDie;
    // Type units and the like hold no variables of their own.
    if (dwarf_offdie(dwarf.get(), offset + headerSize, &cuDie) && dwarf_cu_info(cuDie.cu, nullptr, &unitType, &unitDie,
                                                                                nullptr, nullptr, nullptr, nullptr) == 0 &&
        (unitType == DW_UT_compile || unitType == DW_UT_partial)) {
      ++units;
      Collect(&unitDie, "", Basename(Name(&unitDie)), raw, 0);
    }
    // An offset that does not advance would make a damaged file loop for ever.
    if (next <= offset || raw.size() >= kMaxVariables) break;
    offset = next;
  }
  if (units == 0) {
    table.error = damaged ? "damaged debug information: " + std::string(dwarf_errmsg(-1))
                          : "no debug information: build the firmware with -g";
    return table;
  }
  // Debug information without one variable is a library's (libgcc brings its own), not the
  // firmware's: an empty list would only look like a firmware without variables.
  if (raw.empty() && !damaged) {
    table.error = "no variables in its debug information (only libraries linked into it have any): "
                  "build the firmware with -g";
    return table;
  }

  // The same definition seen twice (a header's inline variable, link-time optimisation) is one.
  std::sort(raw.begin(), raw.end(), [](const RawVariable& a, const RawVariable& b) {
    return std::tie(a.name, a.unit, a.address) < std::tie(b.name, b.unit, b.address);
  });
  // std::unique compares neighbours only, which is why the list is sorted first.
  raw.erase(std::unique(raw.begin(), raw.end(),
                        [](const RawVariable& a, const RawVariable& b) {
                          // An external name means one object for the whole program, so its unit
                          // does not matter. Statics merge only within the same unit, and even
                          // then only at the same address.
                          return a.name == b.name && a.address == b.address && a.external == b.external &&
                                 (a.external || a.unit == b.unit);
                        }),
            raw.end());
  // Statics that share a name with another variable take their file's name.
  std::unordered_map<std::string, int> uses;
  // All names are counted before the first one changes. Two statics called "count" in main.c and
  // uart.c become "main.c:count" and "uart.c:count", while an external "count" keeps its plain
  // name.
  for (const RawVariable& v : raw) ++uses[v.name];
  for (RawVariable& v : raw)
    if (!v.external && uses[v.name] > 1) v.name = v.unit + ":" + v.name;

  for (const RawVariable& v : raw) {
    Dwarf_Die type;
    Layout fallback{Leaf{"", 0, 0, "?", false, Reason::kNoType}};
    const Layout* layout = &fallback;
    if (v.hasType && dwarf_offdie(dwarf.get(), v.typeOffset, &type)) {
      layout = &reader.LayoutOf(&type);
      if (layout->empty()) {
        // An empty struct or an array of unknown length: one entry that says so.
        fallback[0].type = reader.Describe(&type).name;
        layout = &fallback;
      }
    }
    // Each leaf becomes one entry. It starts with the reason its type gave, which the address
    // tests below may replace.
    for (const Leaf& leaf : *layout) {
      Variable out;
      out.name = v.name + leaf.suffix;
      out.size = leaf.size;
      out.type = leaf.type;
      out.isSigned = leaf.isSigned;
      out.reason = leaf.reason;
      out.isFloat = leaf.isFloat;
      out.enumerators = leaf.enumerators;
      std::uint64_t address = 0;
      // The tests run from no address at all to one outside every section. A leaf of size 0 is
      // looked up as one byte, so that it too must lie inside a section.
      if (!v.address) {
        out.reason = Reason::kNoAddress;
      } else if (*v.address == 0) {
        // When a linker discards an unused section, the debug information of its variables can
        // remain with address 0.
        out.reason = Reason::kCollected;
      } else if (__builtin_add_overflow(*v.address, leaf.offset, &address)) {
        out.reason = Reason::kOutsideImage;
      } else if (const Section* s = SectionHolding(table.sections, address, std::max<std::uint64_t>(leaf.size, 1))) {
        out.address = address;
        // Set before the tests below, so a constant gets neither halves nor a word to be read
        // through.
        if (!s->writable) out.reason = Reason::kReadOnly;
        // Only packed structs put a halfword at an odd address; a 32-bit one's halves are odd too.
        const bool readInHalves = out.reason == Reason::kPlottable || (out.reason == Reason::kTooLarge && leaf.size == 4);
        // An odd 4-byte integer loses kTooLarge here, and with it the halves that the next test
        // would give. An odd float keeps kFloat but gets no halves either.
        if (readInHalves && (address & 1) != 0) out.reason = Reason::kOddAddress;
        if ((out.reason == Reason::kTooLarge || (out.reason == Reason::kFloat && (address & 1) == 0)) && leaf.size == 4) {
          // For 4 bytes at 0x20000010 the low half is at 0x20000010 and the high half at
          // 0x20000012 on a little-endian core; big-endian swaps them.
          out.lowHalf = table.bigEndian ? address + 2 : address;
          out.highHalf = table.bigEndian ? address : address + 2;
        }
        // Bytes and bit-fields are read through the word that holds them (within the wire's reach).
        const bool inReach = address <= 0xFFFFFFFFu;
        // An address within 32 bits can be multiplied by 8 without overflow.
        if (inReach && out.reason == Reason::kByte) PlaceInWord(out, address * 8, 8, table.bigEndian);
        // A field wider than 16 bits cannot lie in one word. The limit on bitOffset rejects a
        // value that wrapped below zero in FirstBit.
        if (inReach && out.reason == Reason::kBitField && leaf.bitSize > 0 && leaf.bitSize <= 16 && leaf.bitOffset < 4096)
          PlaceInWord(out, address * 8 + leaf.bitOffset, leaf.bitSize, table.bigEndian);
      } else {
        out.reason = Reason::kOutsideImage;
      }
      table.variables.push_back(std::move(out));
      // At the limit the list simply ends, without an error text.
      if (table.variables.size() >= kMaxVariables) return table;
    }
  }
  return table;
}

// libelf requires elf_version before its other calls. The static makes this happen once, also when
// several threads arrive together.
bool LibelfReady() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

}  // namespace

bool CanReadElf() { return true; }

// Reads the firmware at path. The table holds its own copies of all names and values, so nothing
// in it depends on the file after the return.
SymbolTable LoadSymbolFile(const std::string& path) {
  SymbolTable table;
  if (!LibelfReady()) {
    table.error = "the ELF library is too old";
    return table;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    table.error = "cannot open " + path + ": " + std::strerror(errno);
    return table;
  }
  {
    // The inner block ends the Elf handle before the descriptor is closed, because libelf may
    // still read from the file while the handle is in use.
    std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd, ELF_C_READ_MMAP, nullptr));
    if (!elf)
      table.error = "not an ELF file";
    else
      table = Read(elf.get());
  }
  ::close(fd);
  return table;
}

// The same for an image in memory. The caller's data is only read, and only during the call.
SymbolTable LoadSymbolImage(const void* data, std::size_t size) {
  SymbolTable table;
  if (!LibelfReady()) {
    table.error = "the ELF library is too old";
    return table;
  }
  // libelf may write to the image it reads from memory: give it a copy of its own.
  std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + size);
  // Declared after the copy and so destroyed before it: the handle points into that memory.
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
  if (!elf) {
    table.error = "not an ELF file";
    return table;
  }
  return Read(elf.get());
}

}  // namespace symbols
