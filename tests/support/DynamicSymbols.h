#pragma once
// What a shared library exports, read from its file rather than asked of the loader: dlsym finds
// only the names it is given, the dynamic symbol table holds every name the library makes visible.

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorn {

// The names of the symbols the ELF file at `path` defines in its dynamic symbol table with
// global or weak binding (undefined references left out). Throws std::runtime_error when the
// file cannot be read or is not a well-formed 64-bit ELF file.
std::set<std::string> DefinedDynamicSymbols(const std::string& path);

// The names of include/vornexports.inc: the 167 exports the interface declares.
std::set<std::string> DeclaredExportNames();

// Success when the library at `path` defines exactly the declared exports; otherwise the names
// it exports beyond them and the declared names it lacks.
::testing::AssertionResult ExportsExactlyTheDeclaredNames(const std::string& path);

}  // namespace vorn
