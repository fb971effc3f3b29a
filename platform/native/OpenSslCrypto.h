#pragma once
// The cryptography of the platform seam on OpenSSL's libcrypto, for the
// native builds. Same contracts as the Platform members of the same purpose.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace qv::native {

std::unique_ptr<Sha256Digest> NewSha256Digest();
std::optional<std::string> DecodeBase64Text(const std::string& text);
// Standard padded base64 on one line.
std::string EncodeBase64Text(const std::string& bytes);
bool VerifyRsaSha256Signature(const std::string& publicKeyInfo, const std::string& data,
                              const std::string& signature);
int64_t SystemUnixTime();

}  // namespace qv::native
