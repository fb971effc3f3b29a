#pragma once
// What the program remembers of the newest signed manifest it accepted, so
// that an older one, correctly signed but replayed, is not taken again.
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

constexpr char kManifestIssuedValue[] = "ManifestIssued";
constexpr char kManifestKeyValue[] = "ManifestKey";

struct ManifestRecord {
    int keyPosition = 0;  // 1 for the first trusted key; 0: nothing recorded
    std::string issued;   // as the manifest wrote it
    std::optional<int64_t> issuedTime;
};

// The record under the program's key; a value that cannot be read counts as
// absent and is traced. Without the key's position there is no record.
ManifestRecord ReadManifestRecord();

// Why a manifest signed with keyPosition and issued then is refused against
// the record: a retired key, or an older manifest of the same key. Nothing
// when it is accepted. A later key than the recorded one is accepted whatever
// the recorded time, so that a leaked key cannot lock its successor out.
std::optional<std::string> ManifestOrderRefusal(const ManifestRecord& record, int keyPosition,
                                                int64_t issuedTime, const std::string& issued);

// Records an accepted manifest; a failure is traced and the run goes on.
void RecordManifest(int keyPosition, const std::string& issued);

}  // namespace qv
