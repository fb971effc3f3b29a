/*
 * Loads the checked-in PEM private keys from the folder QV_TEST_KEYS_DIR names and turns them into
 * what tests serve: the key's public half in DER, and a SHA-256 signature over given bytes. Each
 * public function loads its key afresh through LoadPrivateKey, so no key is kept between calls.
 * Every failure goes through Fail, which empties OpenSSL's error queue before throwing
 * std::runtime_error. Base64 encoding is handed on to the product's own encoder.
 */
#include "tests/fakes/TestKeys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

#include "platform/native/OpenSslCrypto.h"
#include "platform/native/OpenSslHandles.h"

namespace qv::test {
namespace {

using native::Pkey;

[[noreturn]] void Fail(const std::string& what) {
    // OpenSSL queues errors per thread, so clearing them here keeps this failure's errors from
    // being read by later OpenSSL calls in the same test.
    ERR_clear_error();
    throw std::runtime_error("test key: " + what);
}

Pkey LoadPrivateKey(TestKey key) {
    // Any key other than A or B picks the C file.
    const char* name = key == TestKey::A   ? "/test-manifest-a.key.pem"
                       : key == TestKey::B ? "/test-manifest-b.key.pem"
                                           : "/test-manifest-c.key.pem";
    const std::string path = std::string(QV_TEST_KEYS_DIR) + name;
    const native::Bio file(BIO_new_file(path.c_str(), "r"));
    if (!file) Fail("cannot open " + path);
    Pkey pkey(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!pkey) Fail("cannot read " + path);
    return pkey;
}

}  // namespace

std::string TestPublicKey(TestKey key) {
    const Pkey pkey = LoadPrivateKey(key);
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d_PUBKEY allocates the buffer itself and returns its length,
    // or a value of 0 or below on failure.
    const int size = i2d_PUBKEY(pkey.get(), &der);
    const native::OpenSslBytes owned(der);
    if (size <= 0) Fail("cannot encode the public key");
    return std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
}

std::string SignWithTestKey(TestKey key, const std::string& data) {
    const Pkey pkey = LoadPrivateKey(key);
    const native::MdCtx ctx(EVP_MD_CTX_new());
    // This is the largest signature the key can make, for example 384 bytes for the RSA 3072 key A
    // and 256 for a 2048-bit key. EVP_DigestSign writes the actual length back into size, which
    // the resize below uses.
    size_t size = static_cast<size_t>(EVP_PKEY_get_size(pkey.get()));
    std::string signature(size, '\0');
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        Fail("cannot sign");
    signature.resize(size);
    return signature;
}

std::string EncodeBase64(const std::string& bytes) { return native::EncodeBase64Text(bytes); }

}  // namespace qv::test
