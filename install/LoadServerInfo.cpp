/*
 * Fetches the manifest reply and reads it under the trusted keys and the current time. In a build
 * with keys, the content must also pass AcceptSignedManifest. Only content that survives both is
 * copied into the global file table and the run's count. Any refusal is traced and leaves the
 * table as it was.
 */
#include "install/LoadServerInfo.h"

#include "install/InstallRun.h"
#include "manifest/FetchManifest.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestKey.h"
#include "manifest/ManifestReader.h"
#include "manifest/ManifestRecord.h"
#include "platform/Platform.h"
#include "system/DebugLog.h"

int LoadServerInfo(qv::InstallRun* run) {
    const std::optional<std::string> reply = qv::FetchManifestReply();
    WriteDebugLog("파일 정보 파싱");

    qv::ManifestRules rules;
    rules.keys = qv::TrustedManifestKeys();
    rules.now = qv::GetPlatform().CurrentUnixTime();
    // The name to look for depends on whether any trusted key exists, so a signed build and an
    // unsigned one read different files.
    rules.name = qv::ManifestFileName(!rules.keys.empty());
    qv::ManifestReading reading;
    // With no reply, reading stays default-built: no content and an empty refusal, so the function
    // fails below without a trace.
    if (reply) reading = qv::ReadManifestReply(*reply, rules);
    if (reading.content && !rules.keys.empty()) {
        std::optional<std::string> refusal =
            qv::AcceptSignedManifest(rules.keys, *reading.content, rules.now);
        // A refused signature throws away content that had already been read and keeps the reason
        // for the trace on the failure path.
        if (refusal) {
            reading.content.reset();
            reading.refusal = std::move(*refusal);
        }
    }
    if (!reading.content) {
        if (!reading.refusal.empty()) WriteDebugLog(reading.refusal.c_str());
        return LOAD_SERVER_INFO_FAILED;
    }

    // The whole manifest has passed before the table sees any of it.
    const qv::ManifestContent& content = *reading.content;
    run->m_nFileCount = content.count;
    // Only the listed fields are copied, so other fields of each row, such as strLocalPath, keep
    // what the table held.
    for (size_t i = 0; i < content.rows.size(); ++i) {
        FileInfo& row = g_FileInfo[i];
        const FileInfo& read = content.rows[i];
        row.strName = read.strName;
        row.strVersion = read.strVersion;
        row.strURL = read.strURL;
        row.strDestDir = read.strDestDir;
        row.strExecute = read.strExecute;
        row.strSha256 = read.strSha256;
        row.nSize = read.nSize;
        row.packed = read.packed;
    }
    // The runtime slot takes only its digest and size from the manifest's runtime section; its
    // other fields are left alone.
    g_FileInfo[RUNTIME_SLOT].strSha256 = content.runtime.sha256;
    g_FileInfo[RUNTIME_SLOT].nSize = content.runtime.size;

    WriteDebugLog("파일 정보 파싱 완료");
    return LOAD_SERVER_INFO_OK;
}
