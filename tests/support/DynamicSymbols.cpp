/*
 * Reads a 64-bit ELF file whole into memory and collects the names of the defined, non-local
 * symbols in each dynamic symbol section, checking that every header, table and name it reads lies
 * inside the file. DeclaredExportNames builds the expected set by turning each VN_EXPORT entry of
 * the export list into a string literal. ExportsExactlyTheDeclaredNames compares the two sets in
 * both directions and returns a gtest assertion result that lists every difference.
 */
#include "support/DynamicSymbols.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vorn {

namespace {

// A record of type T at `offset` of the file, checked to lie inside it.
template <class T>
T ReadAt(const std::vector<char>& file, std::uint64_t offset, const std::string& path) {
  // The check subtracts rather than adding offset and sizeof(T), so a huge offset cannot wrap
  // around. An offset equal to the file size passes the first test but fails the second for any
  // record.
  if (offset > file.size() || file.size() - offset < sizeof(T))
    throw std::runtime_error(path + ": ELF record past the end of the file");
  T record;
  // memcpy copies the bytes, because the char buffer gives no alignment for T.
  std::memcpy(&record, file.data() + offset, sizeof(T));
  return record;
}

}  // namespace

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error(path + ": cannot be read");
  const std::vector<char> file{std::istreambuf_iterator<char>(stream),
                               std::istreambuf_iterator<char>()};

  const auto header = ReadAt<Elf64_Ehdr>(file, 0, path);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(path + ": not a 64-bit ELF file");
  // Section headers are read with a stride of sizeof(Elf64_Shdr), so any other entry size would
  // misplace every header after the first.
  if (header.e_shentsize != sizeof(Elf64_Shdr))
    throw std::runtime_error(path + ": unexpected section header size");
  // Each section index, including one taken from sh_link, is checked against e_shnum before its
  // header is read.
  const auto section = [&](std::uint64_t index) {
    if (index >= header.e_shnum) throw std::runtime_error(path + ": section index out of range");
    return ReadAt<Elf64_Shdr>(file, header.e_shoff + index * sizeof(Elf64_Shdr), path);
  };

  std::set<std::string> names;
  // Every section is scanned, so the names of all SHT_DYNSYM sections end up in one set.
  for (std::uint64_t index = 0; index < header.e_shnum; ++index) {
    const Elf64_Shdr symbols = section(index);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // sh_link of a symbol table holds the index of its string table.
    const Elf64_Shdr strings = section(symbols.sh_link);
    if (strings.sh_offset > file.size() || file.size() - strings.sh_offset < strings.sh_size)
      throw std::runtime_error(path + ": string table past the end of the file");
    // Entry 0 is the null symbol.
    for (std::uint64_t entry = 1; entry < symbols.sh_size / sizeof(Elf64_Sym); ++entry) {
      const auto symbol =
          ReadAt<Elf64_Sym>(file, symbols.sh_offset + entry * sizeof(Elf64_Sym), path);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      // Undefined references and local symbols are skipped; every other binding, global and weak
      // among them, is kept.
      if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
      if (symbol.st_name >= strings.sh_size)
        throw std::runtime_error(path + ": symbol name outside the string table");
      const char* name = file.data() + strings.sh_offset + symbol.st_name;
      // strnlen stops at the end of the string table, so a name with no terminator cannot run past
      // it. Duplicate names collapse in the set.
      names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
  }
  return names;
}

std::set<std::string> DeclaredExportNames() {
  // Each VN_EXPORT(name) line of the included list expands to "name", and the lines together form
  // this initializer list.
  return {
#define VN_EXPORT(name) #name,
#include "vornexports.inc"
#undef VN_EXPORT
  };
}

::testing::AssertionResult ExportsExactlyTheDeclaredNames(const std::string& path) {
  const std::set<std::string> exported = DefinedDynamicSymbols(path);
  const std::set<std::string> declared = DeclaredExportNames();
  std::vector<std::string> undeclared;
  std::vector<std::string> missing;
  // set_difference needs sorted ranges, and std::set iterates in sorted order. Undeclared names
  // are those exported but not declared; missing names are the reverse.
  std::set_difference(exported.begin(), exported.end(), declared.begin(), declared.end(),
                      std::back_inserter(undeclared));
  std::set_difference(declared.begin(), declared.end(), exported.begin(), exported.end(),
                      std::back_inserter(missing));
  if (undeclared.empty() && missing.empty()) return ::testing::AssertionSuccess();
  // The message gives both counts first, then one line per name.
  auto failure = ::testing::AssertionFailure() << path << " exports " << undeclared.size()
                                               << " undeclared names and lacks " << missing.size()
                                               << " declared ones";
  for (const std::string& name : undeclared) failure << "\n  undeclared: " << name;
  for (const std::string& name : missing) failure << "\n  missing: " << name;
  return failure;
}

}  // namespace vorn
