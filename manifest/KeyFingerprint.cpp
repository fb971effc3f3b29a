/*
 * Names a DER public key as "SHA256:" followed by the lower-case hex of its platform SHA-256, and
 * checks whether a text has exactly that form by reusing the manifest's digest parser.
 */
#include "manifest/KeyFingerprint.h"

#include <memory>

#include "manifest/ManifestIntegrity.h"
#include "platform/Platform.h"

namespace qv {
namespace {
const char kPrefix[] = "SHA256:";
const size_t kPrefixLength = sizeof(kPrefix) - 1;
}  // namespace

std::optional<std::string> KeyFingerprint(const std::string& publicKeyInfo) {
    Result<std::unique_ptr<Sha256Digest>> digest = GetPlatform().StartSha256();
    if (!digest) return std::nullopt;
    (*digest)->Update(publicKeyInfo.data(), publicKeyInfo.size());
    return kPrefix + HexOf((*digest)->Finish());
}

bool IsKeyFingerprint(const std::string& text) {
    if (text.compare(0, kPrefixLength, kPrefix) != 0) return false;
    const std::string hex = text.substr(kPrefixLength);
    // ParseSha256Text takes either case; the record holds lower case only.
    const std::optional<std::string> lower = ParseSha256Text(hex);
    // Comparing with the lower-cased copy refuses upper-case digits: "SHA256:" plus 64 digits with
    // any 'A' to 'F' parses, but it is not equal to what the parser returns.
    return lower && *lower == hex;
}

}  // namespace qv
