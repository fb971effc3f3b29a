#pragma once
// The checked-in test keys (tests/fixtures/keys), for signing what the tests
// serve. Each function throws std::runtime_error when a key file is missing.

#include <string>

namespace qv::test {

enum class TestKey {
    A,  // test-manifest-a, RSA 3072: the key the signed test build trusts
    B,  // test-manifest-b, RSA 2048: another publisher's, or the next key
    C,  // test-manifest-c, RSA 2048: the key after that
};

// DER SubjectPublicKeyInfo, as TrustedManifestKeys() holds them.
std::string TestPublicKey(TestKey key);
// RSASSA-PKCS1-v1_5 with SHA-256 over data, big-endian.
std::string SignWithTestKey(TestKey key, const std::string& data);
// Standard base64, padded, on one line.
std::string EncodeBase64(const std::string& bytes);

}  // namespace qv::test
