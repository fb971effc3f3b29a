#pragma once
// Where the update's swap is written and how Windows is told to run it; the
// manifest may name no file that would overwrite it.
namespace qv {
constexpr char kUpdateBatchName[] = "QVKSv4Update.bat";
constexpr char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char kRunOnceValue[] = "QvKsv4Update";
}  // namespace qv
