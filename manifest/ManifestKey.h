#pragma once
#include <string>
#include <vector>

namespace qv {

// The publisher's public keys that manifests must be signed with, oldest
// first, as DER SubjectPublicKeyInfo, compiled into the program. Empty in a
// build without one: such a build accepts unsigned manifests.
const std::vector<std::string>& TrustedManifestKeys();

}  // namespace qv
