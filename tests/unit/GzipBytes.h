#pragma once
// gzip members made with the host's zlib, as the publisher's tool makes them.
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace qv::test {

// One gzip member of text; mtime goes into the header, so that two members
// of the same text can differ.
inline std::string Gzip(const std::string& text, uint32_t mtime = 0) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    gz_header header{};
    header.time = mtime;
    deflateSetHeader(&z, &header);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// Text that compresses about as well as a program does, but not to nothing.
inline std::string Text(size_t size) {
    std::string text;
    uint32_t state = 1;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += "word" + std::to_string((state >> 16) % 300) + ' ';
    }
    text.resize(size);
    return text;
}

}  // namespace qv::test
