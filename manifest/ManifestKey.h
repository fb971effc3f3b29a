#pragma once
#include <string>

namespace qv {

// The publisher's public key that manifests must be signed with, as a DER
// SubjectPublicKeyInfo, compiled into the program. Empty in a build without
// one: such a build accepts unsigned manifests.
const std::string& TrustedManifestKey();

}  // namespace qv
