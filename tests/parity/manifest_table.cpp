// Runs the program's own manifest reading (the same code the product runs,
// with OpenSSL's cryptography) on a reply body read from a file, and
// prints the table it builds as JSON, each byte of a text as the code point
// of the same number, one line a file.
// Usage: manifest_table [--key PUBLIC.pem]... [--now UNIX] REPLY...
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "manifest/FileInfo.h"
#include "manifest/ManifestReader.h"
#include "tests/fakes/FakePlatform.h"

namespace {

std::string Json(const std::string& bytes) {
    std::string out = "\"";
    char escaped[8];
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ReadAll(const char* path) {
    // The file is opened in binary mode, so the reply body reaches the reader byte for byte, with
    // no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a PEM public key and re-encodes it as DER SubjectPublicKeyInfo, the encoding TestPublicKey
// also gives.
std::string PublicKeyDer(const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
    if (!file) throw std::runtime_error(std::string("cannot read ") + path);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) throw std::runtime_error(std::string("no public key in ") + path);
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    if (length <= 0) throw std::runtime_error("cannot encode the key");
    std::string result(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    // The DER buffer was allocated by OpenSSL, so it is released with OpenSSL's allocator once it
    // has been copied into result.
    OPENSSL_free(der);
    return result;
}

// A reply with no content prints only {"loaded": false}. Otherwise the output adds the count, each
// row with its packed triple [url, size, sha256], and the runtime's hash and size.
std::string TableOf(const std::string& body, const qv::ManifestRules& rules) {
    const qv::ManifestReading reading = qv::ReadManifestReply(body, rules);
    std::ostringstream out;
    out << "{\"loaded\": " << (reading.content ? "true" : "false");
    if (reading.content) {
        const qv::ManifestContent& content = *reading.content;
        out << ", \"count\": " << content.count << ", \"rows\": [";
        for (size_t i = 0; i < content.rows.size(); ++i) {
            const FileInfo& row = content.rows[i];
            out << (i ? ", " : "") << "{\"name\": " << Json(row.strName)
                << ", \"version\": " << Json(row.strVersion) << ", \"url\": " << Json(row.strURL)
                << ", \"dest\": " << Json(row.strDestDir)
                << ", \"execute\": " << Json(row.strExecute)
                << ", \"sha256\": " << Json(row.strSha256) << ", \"size\": " << row.nSize
                << ", \"packed\": [" << Json(row.packed.url) << ", " << row.packed.size << ", "
                << Json(row.packed.sha256) << "]}";
        }
        out << "], \"runtime\": {\"sha256\": " << Json(content.runtime.sha256)
            << ", \"size\": " << content.runtime.size << "}";
    }
    out << "}";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The signature is verified through the platform, which the fake
        // hands to OpenSSL.
        qv::test::ScopedFakePlatform platform;
        // The rules start with no keys and an empty name. The name is filled in after the options,
        // unless --name sets it.
        qv::ManifestRules rules;
        int i = 1;
        // Options come in pairs. The loop stops at the first argument not starting with "--", or
        // when only one argument is left, so a lone trailing "--key" is taken as a reply file. For
        // example, "--key k.pem r1 r2" reads the key and then starts the replies at r1.
        for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
            const std::string option = argv[i];
            if (option == "--key")
                rules.keys.push_back(PublicKeyDer(argv[i + 1]));
            else if (option == "--name")
                rules.name = argv[i + 1];
            else if (option == "--now")
                rules.now = std::strtoll(argv[i + 1], nullptr, 10);
            else
                throw std::runtime_error("unknown option " + option);
        }
        // As the program on Windows NT 6 names what it asks for.
        if (rules.name.empty())
            rules.name = rules.keys.empty() ? "Kestrionv4vista.ini" : "Kestrionv4vista.signed.ini";
        // With no reply file left, the program prints the usage line and exits with 2, the same
        // code as any thrown error.
        if (i >= argc) {
            std::cerr << "usage: manifest_table [--key PUBLIC.pem]... [--now UNIX] [--name NAME] REPLY...\n";
            return 2;
        }
        // One JSON line is printed for each reply, in the order the files are given.
        for (; i < argc; ++i) std::cout << TableOf(ReadAll(argv[i]), rules) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "manifest_table: " << e.what() << "\n";
        return 2;
    }
}
