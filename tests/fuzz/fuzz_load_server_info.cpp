// Manifest reading on any reply body: whatever the server sends, the rows stay
// within the table and hold only entries whose files land in the Windows or
// System folder, under names the update's batch file cannot misread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "install/CheckFiles.h"
#include "install/SwapBatch.h"
#include "manifest/FileInfo.h"
#include "manifest/ManifestEntryCheck.h"
#include "manifest/ManifestReader.h"
#include "tests/fakes/FakePlatform.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the folders come from the platform.
    qv::test::ScopedFakePlatform platform;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const qv::ManifestReading reading = qv::ReadManifestReply(reply, qv::ManifestRules{});
    if (!reading.content) return 0;
    const qv::ManifestContent& content = *reading.content;
    Check(content.count <= MAX_MANIFEST_FILES);
    Check(content.rows.size() == static_cast<size_t>(content.count > 0 ? content.count : 0));
    for (const FileInfo& row : content.rows) {
        if (row.strName.empty()) continue;  // a missing entry
        Check(qv::IsSafeFileName(row.strName) && qv::IsSafeServerPath(row.strURL));
        const std::string path = qv::LocalPathFor(row);
        Check(path == "C:\\WINDOWS\\" + row.strName || path == "C:\\WINDOWS\\system32\\" + row.strName);
        // Two renames of exactly three words each.
        const std::string lines = qv::BatchLinesFor(path, row.strName, false);
        size_t words = 1;
        for (char c : lines) words += (c == ' ' || c == '\n') ? 1 : 0;
        Check(words == 7 && lines.find('%') == std::string::npos);
    }
    return 0;
}
