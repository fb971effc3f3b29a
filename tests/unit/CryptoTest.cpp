// The native (OpenSSL) side of the platform's cryptography, on the same known
// answers that cryptocheck.exe runs through CryptoAPI under Wine.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "platform/native/OpenSslCrypto.h"
#include "platform/native/OpenSslHandles.h"
#include "tests/fakes/TestKeys.h"
#include "tests/fixtures/cryptovectors.h"

namespace qv {
namespace {

using test::TestKey;

// Each known answer is hashed by one digest object fed in slices whose sizes cycle through
// PieceSizes, so a result that depended on how the input is split would not match; a second Finish
// on the same object must give an empty string.
TEST(CryptoTest, Sha256OfKnownAnswersFedInPieces) {
    const auto pieces = vectors::PieceSizes();
    for (const auto& c : vectors::Sha256Cases()) {
        SCOPED_TRACE(c.name);
        const auto digest = native::NewSha256Digest();
        ASSERT_NE(digest, nullptr);
        size_t at = 0;
        // The loop ends on the byte offset, not on i; i only picks the next slice size, and the
        // min trims the last slice to what is left, so slices of {1, 3} feed a five-byte input as
        // 1, 3, 1. An empty input makes no Update call.
        for (size_t i = 0; at < c.input.size(); ++i) {
            const size_t piece = std::min(pieces[i % pieces.size()], c.input.size() - at);
            digest->Update(c.input.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(vectors::Hex(digest->Finish()), c.hex);
        EXPECT_EQ(digest->Finish(), "") << "a spent digest gives nothing";
    }
}

TEST(CryptoTest, Base64) {
    for (const auto& c : vectors::Base64Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(native::DecodeBase64Text(c.text), c.bytes);
    }
}

// A well-formed public key that is not RSA.
std::string EcPublicKey() {
    // EVP_EC_gen makes a fresh P-256 key and i2d_PUBKEY writes it as a DER public-key structure
    // into a buffer it allocates; OpenSslBytes owns that buffer, so it is freed once the bytes are
    // copied out. If either step fails the result is empty, like the "no key" case.
    const native::Pkey key(EVP_EC_gen("P-256"));
    unsigned char* der = nullptr;
    const int size = key ? i2d_PUBKEY(key.get(), &der) : 0;
    const native::OpenSslBytes owned(der);
    return size > 0 ? std::string(reinterpret_cast<const char*>(der), size) : std::string();
}

std::string Flipped(std::string s, size_t at) {
    // Toggles the lowest bit of one byte; s is taken by value, so the caller's string is
    // untouched, and at() throws std::out_of_range for an index past the end.
    s.at(at) = static_cast<char>(s.at(at) ^ 0x01);
    return s;
}

TEST(CryptoTest, Signatures) {
    const std::string keyA = test::TestPublicKey(TestKey::A);
    const std::string keyB = test::TestPublicKey(TestKey::B);
    const std::string data = "<UPDATE>\r\n<FILE1>QVKsCore.dll|\xc7\xd1</FILE1>\r\n</UPDATE>\r\n";
    const std::string sigA = test::SignWithTestKey(TestKey::A, data);
    const std::string sigB = test::SignWithTestKey(TestKey::B, data);
    // An RSA signature is as long as the key's modulus: 384 bytes is 3072 bits and 256 bytes is
    // 2048 bits, the sizes the two "good" cases name.
    ASSERT_EQ(sigA.size(), 384u);
    ASSERT_EQ(sigB.size(), 256u);

    const struct {
        const char* name;
        std::string key, data, signature;
        bool valid;
    } cases[] = {
        {"good (3072)", keyA, data, sigA, true},
        {"good (2048)", keyB, data, sigB, true},
        {"good, empty data", keyA, "", test::SignWithTestKey(TestKey::A, ""), true},
        {"byte flipped in the data", keyA, Flipped(data, 3), sigA, false},
        {"byte appended to the data", keyA, data + " ", sigA, false},
        {"first signature byte flipped", keyA, data, Flipped(sigA, 0), false},
        {"last signature byte flipped", keyA, data, Flipped(sigA, sigA.size() - 1), false},
        {"signed with the other key", keyA, data, sigB, false},
        {"truncated signature", keyA, data, sigA.substr(0, sigA.size() - 1), false},
        {"signature with a leading zero", keyA, data, std::string(1, '\0') + sigA, false},
        {"empty signature", keyA, data, "", false},
        {"no key", "", data, sigA, false},
        {"garbage key", "not a key at all", data, sigA, false},
        {"key cut short", keyA.substr(0, keyA.size() / 2), data, sigA, false},
        {"bytes after the key", keyA + '\0', data, sigA, false},
        {"elliptic curve key", EcPublicKey(), data, sigA, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every malformed key or signature must give false from the call; an exception would fail
        // the test.
        EXPECT_EQ(native::VerifyRsaSha256Signature(c.key, c.data, c.signature), c.valid);
    }
}

TEST(CryptoTest, SignatureSurvivesBase64) {
    const std::string data = "signed";
    const std::string sig = test::SignWithTestKey(TestKey::A, data);
    // The signature goes through the test encoder and back through the native decoder, whose
    // optional must hold bytes before the verifier sees them.
    const auto decoded = native::DecodeBase64Text(test::EncodeBase64(sig));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(native::VerifyRsaSha256Signature(test::TestPublicKey(TestKey::A), data, *decoded));
}

}  // namespace
}  // namespace qv
