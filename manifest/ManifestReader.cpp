#include "manifest/ManifestReader.h"

#include <cstring>

#include "manifest/FetchManifest.h"
#include "manifest/ManifestEntryCheck.h"
#include "manifest/ManifestSignature.h"
#include "manifest/QVXMLParser.h"
#include "platform/Format.h"
#include "system/PlainText.h"

namespace qv {
namespace {

struct ParsedEntry {
    FileInfo fields;
    bool present = false;
    PublishedBytes published;
    std::string block;  // the FILEn element's value
};

// The row's own fields, as read from text: the first match of each.
void ReadFields(CQVXMLParser& parser, const std::string& text, ParsedEntry& entry) {
    parser.m_strXML = text;
    parser.GetTagValue("NAME", entry.fields.strName, 0);
    parser.GetTagValue("VERSION", entry.fields.strVersion, 0);
    parser.GetTagValue("URL", entry.fields.strURL, 0);
    parser.GetTagValue("DESTDIR", entry.fields.strDestDir, 0);
    parser.GetTagValue("EXCUTE", entry.fields.strExecute, 0);
    entry.published = ReadPublishedBytes(text);
    entry.fields.strSha256 = entry.published.sha256;
    entry.fields.nSize = entry.published.size;
}

ParsedEntry ParseEntry(CQVXMLParser& parser, const std::string& manifest, int index) {
    ParsedEntry entry;
    parser.m_strXML = manifest;
    parser.GetTagValue(Format("FILE%d", index), entry.block, 0);
    // An element present with an empty value looks missing, as for every field.
    entry.present = !entry.block.empty();
    ReadFields(parser, entry.block, entry);
    return entry;
}

bool SameRow(const ParsedEntry& a, const ParsedEntry& b) {
    const FileInfo& x = a.fields;
    const FileInfo& y = b.fields;
    return x.strName == y.strName && x.strVersion == y.strVersion && x.strURL == y.strURL &&
           x.strDestDir == y.strDestDir && x.strExecute == y.strExecute &&
           a.published.hasSha256 == b.published.hasSha256 &&
           a.published.hasSize == b.published.hasSize &&
           a.published.wellFormed == b.published.wellFormed && x.strSha256 == y.strSha256 &&
           x.nSize == y.nSize;
}

// The gzip copy a signed row may name in PACKED, its last element, into
// entry.fields.packed. Programs that know no PACKED read the row's first
// URL, SHA256 and SIZE: nothing inside it or after it may count for the
// row's own, or two programs would fetch different files for one row. False
// when PACKED is there but does not read.
bool ReadPackedCopy(CQVXMLParser& parser, ParsedEntry& entry) {
    const std::string& block = entry.block;
    const size_t open = block.find("<PACKED");
    if (open == std::string::npos) return true;
    std::string value;
    parser.m_strXML = block;
    if (parser.GetTagValue("PACKED", value, 0) != 1) return false;
    const char kEnd[] = "</PACKED>";
    const size_t close = block.find(kEnd, open + 1);
    if (!Trim(block.substr(close + sizeof kEnd - 1), kWhitespace).empty()) return false;
    ParsedEntry head;
    ReadFields(parser, block.substr(0, open), head);
    if (!SameRow(head, entry)) return false;

    FileInfo::Packed& packed = entry.fields.packed;
    std::string size, sha256;
    parser.m_strXML = value;
    if (parser.GetTagValue("URL", packed.url, 0) != 1 || parser.GetTagValue("SIZE", size, 0) != 1 ||
        parser.GetTagValue("SHA256", sha256, 0) != 1)
        return false;
    packed.size = ParseSizeText(size).value_or(-1);
    packed.sha256 = ParseSha256Text(sha256).value_or("");
    return IsSafePackedCopy(packed);
}

ManifestReading Refused(std::string trace) {
    ManifestReading reading;
    reading.refusal = std::move(trace);
    return reading;
}

// A signed manifest must say until when it may be used, so that an old one
// cannot be replayed for ever to hold clients back. The refusal, or nothing.
std::optional<std::string> ExpiryRefusal(CQVXMLParser& parser, const std::string& manifest,
                                         int64_t now) {
    std::string text;
    parser.m_strXML = manifest;
    if (parser.GetTagValue("EXPIRES", text, 0) != 1) return std::string("매니페스트 유효 기간 없음");
    const std::optional<int64_t> expires = ParseUtcTimestamp(text);
    if (!expires) return Format("매니페스트 유효 기간 형식 오류: %s", text.c_str());
    if (now > *expires) return Format("매니페스트 유효 기간 만료: %s", text.c_str());
    return std::nullopt;
}

// The statements that make a signed manifest one of a kind: when it was
// signed, which file it is, and a validity no longer than a key may vouch for.
// The refusal, or nothing.
std::optional<std::string> IdentityRefusal(CQVXMLParser& parser, const std::string& manifest,
                                           const ManifestRules& rules, ManifestContent& content) {
    std::string issuedText, name, expiresText;
    parser.m_strXML = manifest;
    if (parser.GetTagValue("ISSUED", issuedText, 0) != 1) return std::string("매니페스트 발행 시각 없음");
    const std::optional<int64_t> issued = ParseUtcTimestamp(issuedText);
    if (!issued) return Format("매니페스트 발행 시각 형식 오류: %s", issuedText.c_str());
    // Served under another name, a manifest signed for other clients would pass.
    if (parser.GetTagValue("MANIFEST", name, 0) != 1) return std::string("매니페스트 이름 없음");
    if (name != rules.name) return Format("매니페스트 이름 불일치: %s", name.c_str());
    parser.GetTagValue("EXPIRES", expiresText, 0);
    const int64_t expires = ParseUtcTimestamp(expiresText).value_or(0);
    if (expires < *issued)
        return Format("매니페스트 유효 기간 오류: %s ~ %s", issuedText.c_str(), expiresText.c_str());
    if (expires - *issued > kLongestValidity)
        return Format("매니페스트 유효 기간 초과: %s ~ %s", issuedText.c_str(), expiresText.c_str());
    content.issued = issuedText;
    content.issuedTime = *issued;
    return std::nullopt;
}

// What the RUNTIME element says of the runtime package; nothing when it is
// there but does not read.
std::optional<PublishedBytes> ReadRuntimeBytes(CQVXMLParser& parser, const std::string& manifest) {
    std::string block;
    parser.m_strXML = manifest;
    if (parser.GetTagValue("RUNTIME", block, 0) != 1) return PublishedBytes{};
    const PublishedBytes published = ReadPublishedBytes(block);
    if (!published.wellFormed || !published.hasSha256 || !published.hasSize) return std::nullopt;
    return published;
}

}  // namespace

ReadableReply ReadableManifestText(const std::string& reply, const std::vector<std::string>& keys) {
    ReadableReply readable;
    std::string text = reply;
    if (!keys.empty()) {
        SignedPart part = SignedPartOfReply(reply, keys);
        if (!part.text) {
            readable.refusal = std::move(part.refusal);
            return readable;
        }
        text = std::move(*part.text);
        readable.signer = static_cast<size_t>(part.keyPosition - 1);
    }
    // The program reads the reply as a C string.
    text.resize(strnlen(text.data(), text.size()));
    readable.text = std::move(text);
    return readable;
}

ManifestReading ReadManifest(const std::string& update, const ManifestRules& rules) {
    const std::string manifest = Trim(update, kWhitespace);
    CQVXMLParser parser;
    std::string countText;
    parser.m_strXML = manifest;
    parser.GetTagValue("FILECOUNT", countText, 0);
    if (countText.empty()) return Refused("");

    const int count = ReadLeadingInt(countText);
    // Installing only the first entries would leave the product half there.
    if (count > MAX_MANIFEST_FILES) return Refused(Format("파일 개수 초과: %d", count));

    ManifestContent content;
    const bool signedBuild = !rules.keys.empty();
    if (signedBuild) {
        std::optional<std::string> refusal = ExpiryRefusal(parser, manifest, rules.now);
        if (!refusal) refusal = IdentityRefusal(parser, manifest, rules, content);
        if (refusal) return Refused(std::move(*refusal));
    }
    const std::optional<PublishedBytes> runtime = ReadRuntimeBytes(parser, manifest);
    if (!runtime) return Refused("런타임 검증 정보 오류");

    content.count = count;
    content.runtime = *runtime;
    for (int i = 0; i < count; ++i) {
        ParsedEntry entry = ParseEntry(parser, manifest, i);
        if (entry.present && !IsSafeEntry(entry.fields))
            return Refused(Format("잘못된 파일 정보: FILE%d", i));
        if (entry.present && !entry.published.wellFormed)
            return Refused(Format("파일 검증 정보 오류: FILE%d", i));
        // A signed build installs nothing whose bytes it cannot check.
        if (entry.present && signedBuild && !(entry.published.hasSha256 && entry.published.hasSize))
            return Refused(Format("파일 검증 정보 없음: FILE%d", i));
        // Only a signed build reads packed copies: their digest is what
        // makes them safe to inflate.
        if (entry.present && signedBuild && !ReadPackedCopy(parser, entry))
            return Refused(Format("압축 파일 정보 오류: FILE%d", i));
        content.rows.push_back(std::move(entry.fields));
    }
    ManifestReading reading;
    reading.content = std::move(content);
    return reading;
}

ManifestReading ReadManifestReply(const std::string& reply, const ManifestRules& rules) {
    if (!FitsManifestLimit(reply.size(), !rules.keys.empty())) return Refused("");
    const ReadableReply readable = ReadableManifestText(reply, rules.keys);
    if (!readable.text) return Refused(readable.refusal);
    CQVXMLParser parser;
    parser.m_strXML = *readable.text;
    std::string update;
    parser.GetTagValue("UPDATE", update, 0);
    ManifestReading reading = ReadManifest(update, rules);
    if (reading.content) reading.content->signer = readable.signer;
    return reading;
}

}  // namespace qv
