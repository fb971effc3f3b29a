#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/Base64Blanks.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SystemDlls.h"
#include "platform/win32/Win32Platform.h"

namespace qv::win32 {
namespace {

constexpr DWORD kSha256Size = 32;
// CryptoAPI lengths are DWORDs; larger inputs go in pieces.
constexpr size_t kMostPerCall = 1u << 30;
// Seconds from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr int64_t kFileTimeToUnixSeconds = 11644473600;

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// A context without key containers: all we do is hash and verify. One for
// the whole process: acquiring one loads the provider's DLL and releasing the
// last unloads it, which cost milliseconds per file.
const CryptProvider& SharedProvider() {
    static const CryptProvider provider = [] {
        HCRYPTPROV handle = 0;
        if (!CryptAcquireContextA(&handle, nullptr, nullptr, PROV_RSA_AES,
                                  CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            return CryptProvider();
        return CryptProvider(handle);
    }();
    return provider;
}

CryptHash CreateSha256(const CryptProvider& provider) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, &hash)) return CryptHash();
    return CryptHash(hash);
}

bool HashData(const CryptHash& hash, const void* data, size_t size) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    while (size > 0) {
        const size_t piece = std::min(size, kMostPerCall);
        if (!CryptHashData(hash.get(), bytes, static_cast<DWORD>(piece), 0)) return false;
        bytes += piece;
        size -= piece;
    }
    return true;
}

std::string FinishHash(CryptHash& hash) {
    if (!hash) return std::string();
    std::string digest(kSha256Size, '\0');
    DWORD size = kSha256Size;
    const bool got = CryptGetHashParam(hash.get(), HP_HASHVAL, reinterpret_cast<BYTE*>(&digest[0]),
                                       &size, 0) &&
                     size == kSha256Size;
    hash.reset();
    return got ? digest : std::string();
}

// Hashes a large body on a thread of its own, so that hashing overlaps
// receiving: done in line, the provider's SHA-256 took a quarter of a large
// download's time. The thread starts only once a body proves large, since
// starting one costs more than hashing a small file. Bytes are gathered into
// large chunks that pass through a ring of slots guarded by two semaphores
// (XP has no condition variables); under Wine every semaphore call is a trip
// to the server, too dear for each block. Without a thread it hashes in
// line. A hash that failed once gives no digest.
class PipelinedSha256 final : public Sha256Digest {
public:
    explicit PipelinedSha256(CryptHash hash) : hash_(std::move(hash)) {}

    ~PipelinedSha256() override { Stop(); }

    void Update(const void* data, size_t size) override {
        if (size == 0) return;
        seen_ += size;
        if (!thread_ && !threadTried_ && seen_ > kInLineBytes) StartThread();
        if (!thread_) {
            Hash(data, size);
            return;
        }
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            if (!current_) current_ = &Claim();
            const size_t piece = std::min(size, kChunk - current_->data.size());
            current_->data.insert(current_->data.end(), bytes, bytes + piece);
            bytes += piece;
            size -= piece;
            if (current_->data.size() == kChunk) Publish();
        }
    }

    std::string Finish() override {
        Stop();
        return failed_ ? std::string() : FinishHash(hash_);
    }

private:
    static constexpr LONG kSlots = 4;
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kInLineBytes = 1024 * 1024;

    void StartThread() {
        threadTried_ = true;
        free_.reset(CreateSemaphoreA(nullptr, kSlots, kSlots, nullptr));
        filled_.reset(CreateSemaphoreA(nullptr, 0, kSlots, nullptr));
        if (free_ && filled_)
            thread_.reset(CreateThread(nullptr, 0, &PipelinedSha256::Run, this, 0, nullptr));
    }
    struct Slot {
        std::vector<char> data;
        bool last = false;
    };

    void Hash(const void* data, size_t size) {
        if (!failed_ && !HashData(hash_, data, size)) failed_ = true;
    }

    Slot& Claim() {
        WaitForSingleObject(free_.get(), INFINITE);
        Slot& slot = slots_[head_];
        head_ = (head_ + 1) % kSlots;
        slot.data.clear();
        slot.data.reserve(kChunk);
        slot.last = false;
        return slot;
    }
    void Publish() {
        current_ = nullptr;
        ReleaseSemaphore(filled_.get(), 1, nullptr);
    }

    // Ends the thread once it has hashed everything handed to it.
    void Stop() {
        if (!thread_) return;
        if (current_) Publish();
        Claim().last = true;
        Publish();
        WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    }

    static DWORD WINAPI Run(void* self) {
        static_cast<PipelinedSha256*>(self)->HashBlocks();
        return 0;
    }

    void HashBlocks() {
        for (LONG tail = 0;; tail = (tail + 1) % kSlots) {
            WaitForSingleObject(filled_.get(), INFINITE);
            Slot& slot = slots_[tail];
            if (slot.last) return;
            Hash(slot.data.data(), slot.data.size());
            ReleaseSemaphore(free_.get(), 1, nullptr);
        }
    }

    CryptHash hash_;
    KernelHandle free_;
    KernelHandle filled_;
    std::array<Slot, kSlots> slots_;
    LONG head_ = 0;
    Slot* current_ = nullptr;  // being filled, not yet handed over
    size_t seen_ = 0;  // bytes handed over so far
    bool threadTried_ = false;
    bool failed_ = false;  // the thread's while it runs
    KernelHandle thread_;  // declared last: started once the rest is in place
};

// Padded base64 on one line; empty when it cannot be had.
std::string EncodeBase64(const Crypt32Functions& api, const std::string& bytes) {
    if (bytes.empty() || bytes.size() >= std::numeric_limits<DWORD>::max() / 2)
        return std::string();
    const DWORD length = static_cast<DWORD>(bytes.size());
    DWORD size = 0;
    if (!api.CryptBinaryToStringA(Bytes(bytes), length, CRYPT_STRING_BASE64, nullptr, &size))
        return std::string();
    std::string text(size, '\0');
    if (!api.CryptBinaryToStringA(Bytes(bytes), length, CRYPT_STRING_BASE64, &text[0], &size))
        return std::string();
    text.resize(size);
    // Line breaks every 64 characters: XP knows no CRYPT_STRING_NOCRLF.
    return WithoutBase64Blanks(text);
}

}  // namespace

std::unique_ptr<Sha256Digest> NewSha256Digest() {
    const CryptProvider& provider = SharedProvider();
    if (!provider) return nullptr;
    CryptHash hash = CreateSha256(provider);
    if (!hash) return nullptr;
    return std::make_unique<PipelinedSha256>(std::move(hash));
}

std::optional<std::string> DecodeBase64Text(const std::string& text) {
    const std::string compact = WithoutBase64Blanks(text);
    // A length of 0 would make CryptoAPI look for a terminating null.
    if (compact.empty()) return std::string();
    if (compact.size() >= std::numeric_limits<DWORD>::max()) return std::nullopt;
    const Result<const Crypt32Functions*> loaded = Crypt32("CryptStringToBinaryA");
    if (!loaded) return std::nullopt;
    const Crypt32Functions& api = **loaded;
    const DWORD length = static_cast<DWORD>(compact.size());
    DWORD size = 0;
    if (!api.CryptStringToBinaryA(compact.data(), length, CRYPT_STRING_BASE64, nullptr, &size,
                                  nullptr, nullptr))
        return std::nullopt;
    std::string bytes(size, '\0');
    if (size > 0 && !api.CryptStringToBinaryA(compact.data(), length, CRYPT_STRING_BASE64,
                                              reinterpret_cast<BYTE*>(&bytes[0]), &size, nullptr,
                                              nullptr))
        return std::nullopt;
    bytes.resize(size);
    // CryptoAPI stops at the padding and makes do without it; only text that
    // is exactly the encoding of what came out counts, as on the native side.
    if (EncodeBase64(api, bytes) != compact) return std::nullopt;
    return bytes;
}

bool VerifyRsaSha256Signature(const std::string& publicKeyInfo, const std::string& data,
                              const std::string& signature) {
    if (publicKeyInfo.empty() || signature.empty() ||
        publicKeyInfo.size() >= std::numeric_limits<DWORD>::max() ||
        signature.size() >= std::numeric_limits<DWORD>::max())
        return false;
    const Result<const Crypt32Functions*> loaded = Crypt32("CryptDecodeObjectEx");
    if (!loaded) return false;
    const Crypt32Functions& api = **loaded;

    CERT_PUBLIC_KEY_INFO* info = nullptr;
    DWORD infoSize = 0;
    if (!api.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, Bytes(publicKeyInfo),
                                 static_cast<DWORD>(publicKeyInfo.size()), CRYPT_DECODE_ALLOC_FLAG,
                                 nullptr, &info, &infoSize))
        return false;
    const LocalMemory infoMemory(info);
    if (info->Algorithm.pszObjId == nullptr ||
        std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0)
        return false;

    const CryptProvider& provider = SharedProvider();
    if (!provider) return false;
    HCRYPTKEY rawKey = 0;
    if (!api.CryptImportPublicKeyInfo(provider.get(), X509_ASN_ENCODING, info, &rawKey))
        return false;
    const CryptKey key(rawKey);

    // A signature is exactly as long as the modulus; say no to any other
    // length here rather than trust each provider to.
    DWORD bits = 0;
    DWORD bitsSize = sizeof bits;
    if (!CryptGetKeyParam(key.get(), KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &bitsSize, 0) ||
        signature.size() != (bits + 7) / 8)
        return false;

    const CryptHash hash = CreateSha256(provider);
    if (!hash || !HashData(hash, data.data(), data.size())) return false;
    // CryptoAPI reads the signature as a little-endian number.
    const std::string reversed(signature.rbegin(), signature.rend());
    return CryptVerifySignatureA(hash.get(), Bytes(reversed), static_cast<DWORD>(reversed.size()),
                                 key.get(), nullptr, 0) != FALSE;
}

int64_t SystemUnixTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000) - kFileTimeToUnixSeconds;
}

Result<std::unique_ptr<Sha256Digest>> Win32Platform::StartSha256() {
    std::unique_ptr<Sha256Digest> digest = NewSha256Digest();
    if (!digest) return LastError();
    return digest;
}

Result<std::string> Win32Platform::DecodeBase64(const std::string& text) {
    // Without crypt32.dll the failure is the loader's, not the text's.
    const Result<const Crypt32Functions*> loaded = Crypt32("CryptStringToBinaryA");
    if (!loaded) return SystemError{loaded.error()};
    std::optional<std::string> bytes = DecodeBase64Text(text);
    if (!bytes) return SystemError{ERROR_INVALID_DATA};
    return std::move(*bytes);
}

bool Win32Platform::VerifySignature(const std::string& publicKeyInfo, const std::string& data,
                                    const std::string& signature) {
    return VerifyRsaSha256Signature(publicKeyInfo, data, signature);
}

int64_t Win32Platform::CurrentUnixTime() { return SystemUnixTime(); }

}  // namespace qv::win32
