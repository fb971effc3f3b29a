#pragma once
// The program's own registry key under HKEY_LOCAL_MACHINE: the debug switch,
// and what the program remembers between runs. Only administrators write there.
namespace qv {
constexpr char kProgramKey[] = "SOFTWARE\\Quevanta\\Morvessa";
}  // namespace qv
