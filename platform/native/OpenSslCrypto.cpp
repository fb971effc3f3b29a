#include "platform/native/OpenSslCrypto.h"

#include "platform/Base64Blanks.h"
#include "platform/native/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <climits>
#include <cstring>

namespace qv::native {
namespace {

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Failures leave entries on the thread's error queue; nobody reads them, and
// they must not pile up or surface in an unrelated later call.
template <typename T>
T Cleared(T result) {
    ERR_clear_error();
    return result;
}

class OpenSslSha256 final : public Sha256Digest {
public:
    explicit OpenSslSha256(MdCtx ctx) : ctx_(std::move(ctx)) {}

    // A digest that failed once is dropped, so that Finish gives no digest.
    void Update(const void* data, size_t size) override {
        if (ctx_ && size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
            ctx_.reset();
            ERR_clear_error();
        }
    }

    std::string Finish() override {
        if (!ctx_) return std::string();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        const bool got = EVP_DigestFinal_ex(ctx_.get(), digest, &size) == 1;
        ctx_.reset();
        if (!got) return Cleared(std::string());
        return std::string(reinterpret_cast<const char*>(digest), size);
    }

private:
    MdCtx ctx_;
};

}  // namespace

std::string EncodeBase64Text(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), Bytes(bytes),
                                     static_cast<int>(bytes.size()));
    text.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return text;
}

std::unique_ptr<Sha256Digest> NewSha256Digest() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return Cleared(std::unique_ptr<Sha256Digest>());
    return std::make_unique<OpenSslSha256>(std::move(ctx));
}

std::optional<std::string> DecodeBase64Text(const std::string& text) {
    const std::string compact = WithoutBase64Blanks(text);
    if (compact.size() > INT_MAX / 2) return std::nullopt;
    EncodeCtx ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return Cleared(std::optional<std::string>());
    EVP_DecodeInit(ctx.get());
    // Three bytes for every four characters, plus what the final block holds.
    std::string bytes(compact.size() / 4 * 3 + 3, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&bytes[0]);
    int written = 0;
    int tail = 0;
    if (EVP_DecodeUpdate(ctx.get(), out, &written, Bytes(compact),
                         static_cast<int>(compact.size())) < 0 ||
        EVP_DecodeFinal(ctx.get(), out + written, &tail) != 1)
        return Cleared(std::optional<std::string>());
    bytes.resize(static_cast<size_t>(written) + static_cast<size_t>(tail));
    // OpenSSL stops quietly at a '-'; only text that is exactly the encoding
    // of what came out counts, as on Windows.
    if (EncodeBase64Text(bytes) != compact) return std::nullopt;
    return bytes;
}

bool VerifyRsaSha256Signature(const std::string& publicKeyInfo, const std::string& data,
                              const std::string& signature) {
    if (publicKeyInfo.empty() || signature.empty() || publicKeyInfo.size() > LONG_MAX)
        return false;
    const unsigned char* cursor = Bytes(publicKeyInfo);
    Pkey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicKeyInfo.size())));
    // Bytes after the key would mean it is not the DER it claims to be.
    if (!key || cursor != Bytes(publicKeyInfo) + publicKeyInfo.size() ||
        EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return Cleared(false);
    MdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyCtx = nullptr;  // owned by ctx
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) <= 0)
        return Cleared(false);
    const bool good = EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(data),
                                       data.size()) == 1;
    return Cleared(good);
}

int64_t SystemUnixTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace qv::native
