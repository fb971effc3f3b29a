#pragma once
// The reading of a manifest, from the reply's bytes to the rows of the file
// table, with every check the program makes of them. Nothing here reaches the
// dialog, the table or the trace: callers decide what to do with the outcome.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/FileInfo.h"
#include "manifest/ManifestIntegrity.h"

namespace qv {

// What a reading requires beyond the manifest's form.
struct ManifestRules {
    // The keys a manifest must be signed with (DER SubjectPublicKeyInfo,
    // oldest first); none in a build without a key.
    std::vector<std::string> keys;
    // Seconds since 1970-01-01 00:00:00 UTC, against which expiry is judged.
    int64_t now = 0;
    // The file name the manifest was asked for, which a signed one must state.
    std::string name;
};

// The longest a signed manifest may be valid, from ISSUED to EXPIRES: a key
// that leaks cannot sign for longer.
constexpr int64_t kLongestValidity = 60 * 86400;

// The bytes of a reply that may be read: the signed part when keys are
// given, the whole reply otherwise, either cut at its first zero byte as the
// program's text buffer cuts it. Or the trace line that says why there are
// none.
struct ReadableReply {
    std::optional<std::string> text;
    std::optional<size_t> signer;  // the index of the key that signed it; nothing unsigned
    std::string refusal;
};
ReadableReply ReadableManifestText(const std::string& reply, const std::vector<std::string>& keys);

// A manifest that passed every check.
struct ManifestContent {
    int count = 0;               // FILECOUNT as read; may be zero or below
    std::vector<FileInfo> rows;  // entries 0 to count - 1; a missing one is empty
    PublishedBytes runtime;      // the RUNTIME statement, when there is one
    // A signed manifest's ISSUED, as written and as seconds since 1970.
    std::string issued;
    int64_t issuedTime = 0;
    // The index in the rules' keys of the key that signed it; nothing unsigned.
    std::optional<size_t> signer;
};

// The content, or the line the program traces on refusing it (empty where
// it traces none).
struct ManifestReading {
    std::optional<ManifestContent> content;
    std::string refusal;
};

// The text of the UPDATE element, as fetched, read into rows.
ManifestReading ReadManifest(const std::string& update, const ManifestRules& rules);

// The whole way from a reply body to rows: what the program loads from it.
ManifestReading ReadManifestReply(const std::string& reply, const ManifestRules& rules);

}  // namespace qv
