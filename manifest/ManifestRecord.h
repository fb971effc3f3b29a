#pragma once
// What the program remembers of the signed manifests it accepted, so that an
// older one, correctly signed but replayed, or one signed with a retired key,
// is not taken again by this build or any other. Keys are named by their
// fingerprints: a build's list of keys is its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/ManifestReader.h"

namespace qv {

// REG_SZ "<fingerprint> <ISSUED>": the key that signed the newest accepted
// manifest, and that manifest's ISSUED.
constexpr char kManifestSignerValue[] = "ManifestSigner";
// REG_SZ: the retired keys' fingerprints, one space between two; absent when none.
constexpr char kManifestRetiredValue[] = "ManifestRetired";
// Written by builds that recorded the key's position in their own list
// (REG_DWORD, at least 1) and the ISSUED (REG_SZ). Read until
// kManifestSignerValue is there; never written again.
constexpr char kManifestKeyValue[] = "ManifestKey";
constexpr char kManifestIssuedValue[] = "ManifestIssued";

// How far a manifest's ISSUED may lie ahead of the machine's clock. Recorded,
// a date far ahead would refuse every correctly dated manifest after it.
constexpr int64_t kLongestIssuedLead = 24 * 3600;

struct ManifestRecord {
    std::string signer;  // fingerprint; empty: no manifest recorded by fingerprint
    // The signer's ISSUED; without a signer, the ISSUED a build of positions
    // recorded, which no manifest may go below. Empty: none.
    std::string issued;
    int64_t issuedTime = 0;
    std::vector<std::string> retired;  // fingerprints, in the order retired
};

// The record, or the trace line naming the value that cannot be read. Only
// values that are absent make an empty record.
struct RecordReading {
    std::optional<ManifestRecord> record;
    std::string unreadable;
};
RecordReading ReadManifestRecord();

// A manifest that passed every other check, as the record sees it.
struct SignedManifest {
    std::vector<std::string> keys;  // this build's fingerprints, oldest first
    size_t signer = 0;              // the index in keys of the key that signed it
    std::string issued;
    int64_t issuedTime = 0;
};

// Why the manifest is refused against the record at now (seconds since 1970
// by the machine's clock), or nothing when it is accepted.
std::optional<std::string> ManifestRecordRefusal(const ManifestRecord& record,
                                                 const SignedManifest& manifest, int64_t now);

// The record once the manifest is accepted: its key and ISSUED, and every key
// this build lists before its key retired.
ManifestRecord RecordAfter(const ManifestRecord& record, const SignedManifest& manifest);

// Records next over what the registry holds at that moment, never going back:
// the retired keys of both, and for the same key the later ISSUED. A failure
// is traced and the run goes on.
void WriteManifestRecord(const ManifestRecord& next);

// Judges a manifest read with keys (DER, oldest first) at now against the
// record and, when it is accepted, records it. The refusal's trace line, or
// nothing.
std::optional<std::string> AcceptSignedManifest(const std::vector<std::string>& keys,
                                                const ManifestContent& content, int64_t now);

}  // namespace qv
