/*
 * Fetches the manifest, trims it, and reads it with one CQVXMLParser. Each lookup searches
 * whatever text the parser currently holds, so m_strXML is set again before every lookup.
 * LoadServerInfo checks the file count, the expiry when a key is compiled in, and the RUNTIME
 * statement, then parses and checks each FILEn entry into a local vector. Only when every entry
 * has passed are the rows copied into g_FileInfo and the runtime slot, so a refusal leaves the
 * table as it was.
 */
#include "manifest/LoadServerInfo.h"

#include <vector>

#include "app/QVKestrionv4SetupDlg.h"
#include "manifest/FetchManifest.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestEntryCheck.h"
#include "manifest/ManifestIntegrity.h"
#include "manifest/ManifestKey.h"
#include "manifest/QVXMLParser.h"
#include "platform/Format.h"
#include "system/DebugLog.h"

namespace qv {
namespace {

// An all-whitespace text gives an empty string; otherwise the text is kept from the first to the
// last non-blank. For example, "  ab \n" has first 2 and last 3, so it gives "ab" of length 2.
std::string TrimWhitespace(const std::string& text) {
    const char* const kWhitespace = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

struct ParsedEntry {
    FileInfo fields;
    bool present = false;
    PublishedBytes published;
};

// Reads FILE<index> from the whole manifest, then points the parser at that element's value alone,
// so the NAME, URL and other lookups cannot match tags of another entry. The parser is left
// holding the block.
ParsedEntry ParseEntry(CQVXMLParser& parser, const std::string& manifest, int index) {
    ParsedEntry entry;
    std::string block;
    parser.m_strXML = manifest;
    parser.GetTagValue(qv::Format("FILE%d", index), block, 0);
    // An element present with an empty value looks missing, as for every field.
    entry.present = !block.empty();
    parser.m_strXML = block;
    parser.GetTagValue("NAME", entry.fields.strName, 0);
    parser.GetTagValue("VERSION", entry.fields.strVersion, 0);
    parser.GetTagValue("URL", entry.fields.strURL, 0);
    parser.GetTagValue("DESTDIR", entry.fields.strDestDir, 0);
    parser.GetTagValue("EXCUTE", entry.fields.strExecute, 0);
    entry.published = ReadPublishedBytes(block);
    entry.fields.strSha256 = entry.published.sha256;
    entry.fields.nSize = entry.published.size;
    return entry;
}

// A signed manifest must say until when it may be used, so that an old one
// cannot be replayed for ever to hold clients back.
bool IsCurrent(CQVXMLParser& parser, const std::string& manifest) {
    std::string text;
    parser.m_strXML = manifest;
    // Any return other than 1 from GetTagValue counts as no EXPIRES element.
    if (parser.GetTagValue("EXPIRES", text, 0) != 1) {
        WriteDebugLog("매니페스트 유효 기간 없음");
        return false;
    }
    const std::optional<int64_t> expires = ParseUtcTimestamp(text);
    if (!expires) {
        WriteDebugLog(qv::Format("매니페스트 유효 기간 형식 오류: %s", text.c_str()).c_str());
        return false;
    }
    // The manifest is still current at exactly the EXPIRES second; only a later time refuses it.
    if (qv::GetPlatform().CurrentUnixTime() > *expires) {
        WriteDebugLog(qv::Format("매니페스트 유효 기간 만료: %s", text.c_str()).c_str());
        return false;
    }
    return true;
}

// What the RUNTIME element says of the runtime package; nothing when it is
// there but does not read.
std::optional<PublishedBytes> ReadRuntimeBytes(CQVXMLParser& parser, const std::string& manifest) {
    std::string block;
    parser.m_strXML = manifest;
    // Without a RUNTIME element there is no statement: the empty PublishedBytes, with no digest
    // and size -1, is accepted and later written into the runtime slot.
    if (parser.GetTagValue("RUNTIME", block, 0) != 1) return PublishedBytes{};
    const PublishedBytes published = ReadPublishedBytes(block);
    // Once RUNTIME is present, it must carry both a readable SHA256 and a readable SIZE, in every
    // build.
    if (!published.wellFormed || !published.hasSha256 || !published.hasSize) {
        WriteDebugLog("런타임 검증 정보 오류");
        return std::nullopt;
    }
    return published;
}

}  // namespace
}  // namespace qv

int LoadServerInfo(CQVKestrionv4SetupDlg* dialog) {
    const std::string manifest = qv::TrimWhitespace(FetchManifest());
    WriteDebugLog("파일 정보 파싱");

    CQVXMLParser parser;
    std::string countText;
    parser.m_strXML = manifest;
    parser.GetTagValue("FILECOUNT", countText, 0);
    // A missing or empty FILECOUNT refuses the manifest before anything else is read.
    if (countText.empty()) return LOAD_SERVER_INFO_FAILED;

    // Only the upper bound is checked. A zero or negative count passes, the loop below runs no
    // times, and m_nFileCount receives that value.
    const int count = qv::ReadLeadingInt(countText);
    if (count > MAX_MANIFEST_FILES) {
        // Installing only the first entries would leave the product half there.
        WriteDebugLog(qv::Format("파일 개수 초과: %d", count).c_str());
        return LOAD_SERVER_INFO_FAILED;
    }

    // A build counts as signed only when a trusted key is compiled in.
    const bool signedBuild = !qv::TrustedManifestKey().empty();
    if (signedBuild && !qv::IsCurrent(parser, manifest)) return LOAD_SERVER_INFO_FAILED;
    const std::optional<qv::PublishedBytes> runtime = qv::ReadRuntimeBytes(parser, manifest);
    if (!runtime) return LOAD_SERVER_INFO_FAILED;

    // The whole manifest must pass before the table sees any of it.
    std::vector<FileInfo> rows;
    // An absent FILEn is still pushed as a row of empty fields, so row i always matches entry i.
    for (int i = 0; i < count; ++i) {
        qv::ParsedEntry entry = qv::ParseEntry(parser, manifest, i);
        if (entry.present && !qv::IsSafeEntry(entry.fields)) {
            WriteDebugLog(qv::Format("잘못된 파일 정보: FILE%d", i).c_str());
            return LOAD_SERVER_INFO_FAILED;
        }
        if (entry.present && !entry.published.wellFormed) {
            WriteDebugLog(qv::Format("파일 검증 정보 오류: FILE%d", i).c_str());
            return LOAD_SERVER_INFO_FAILED;
        }
        // A signed build installs nothing whose bytes it cannot check.
        if (entry.present && signedBuild &&
            !(entry.published.hasSha256 && entry.published.hasSize)) {
            WriteDebugLog(qv::Format("파일 검증 정보 없음: FILE%d", i).c_str());
            return LOAD_SERVER_INFO_FAILED;
        }
        rows.push_back(std::move(entry.fields));
    }

    dialog->m_nFileCount = count;
    // Only the fields listed here are written; any other field of a row keeps what it held before.
    for (size_t i = 0; i < rows.size(); ++i) {
        FileInfo& row = g_FileInfo[i];
        row.strName = rows[i].strName;
        row.strVersion = rows[i].strVersion;
        row.strURL = rows[i].strURL;
        row.strDestDir = rows[i].strDestDir;
        row.strExecute = rows[i].strExecute;
        row.strSha256 = rows[i].strSha256;
        row.nSize = rows[i].nSize;
    }
    g_FileInfo[RUNTIME_SLOT].strSha256 = runtime->sha256;
    g_FileInfo[RUNTIME_SLOT].nSize = runtime->size;

    WriteDebugLog("파일 정보 파싱 완료");
    return LOAD_SERVER_INFO_OK;
}
