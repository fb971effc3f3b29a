#pragma once
// The program's own registry key under HKEY_LOCAL_MACHINE: the debug switch,
// and what the program remembers between runs. Only administrators write there.
namespace qv {
constexpr char kProgramKey[] = "SOFTWARE\\Quevanta\\Morvessa";
// The installed files last found as published: value name the local path.
constexpr char kVerifiedFilesKey[] = "SOFTWARE\\Quevanta\\Morvessa\\VerifiedFiles";
}  // namespace qv
