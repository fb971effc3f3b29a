#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace qv {
// The reply buffer of the manifests that every program fetches; a manifest of
// this size or more is refused.
constexpr size_t kManifestBufferSize = 8096;
// The largest signed manifest, which only programs with a key fetch.
constexpr size_t kSignedManifestLimit = 65535;

// Whether a reply of length bytes may be a manifest: the legacy text must
// end in a zero byte inside the buffer; a signed one has its own limit.
bool FitsManifestLimit(size_t length, bool signedBuild);

// The manifest's file name for the running Windows version: its own name for
// a program with a key, so that the legacy one can stay as older programs read it.
std::string ManifestFileName(bool signedBuild);

// The reply of the manifest for the running Windows version, whole, as the
// server sent it within the limit; nothing on any failure. ReadManifestReply
// reads it.
std::optional<std::string> FetchManifestReply();
}  // namespace qv
