// Parsing the largest manifest the program accepts: 127 entries, as close
// to the 8095-byte limit as they go.
#include <benchmark/benchmark.h>

#include <string>

#include "manifest/FileInfo.h"
#include "manifest/ManifestReader.h"
#include "manifest/QVXMLParser.h"
#include "platform/Format.h"
#include "tests/fakes/FakePlatform.h"

namespace {

// Builds the manifest text. Each entry looks like
// <FILE5><NAME>f005</NAME><DESTDIR>11</DESTDIR></FILE5> for i = 5, and all of them sit inside
// <UPDATE> after a FILECOUNT of 127.
std::string LargestManifest() {
    std::string entries;
    for (int i = 0; i < MAX_MANIFEST_FILES; ++i)
        entries += qv::Format("<FILE%d><NAME>f%03d</NAME><DESTDIR>11</DESTDIR></FILE%d>", i, i, i);
    std::string text = "<UPDATE><FILECOUNT>127</FILECOUNT>" + entries + "</UPDATE>";
    // Blanks go in right after the eight characters of <UPDATE>, which brings the text to exactly
    // 8095 bytes and leaves the entries at its end.
    text.insert(8, std::string(8095 - text.size(), ' '));
    return text;
}

void BM_ReadManifestReply(benchmark::State& state) {
    // The names' code page check asks the platform.
    qv::test::ScopedFakePlatform platform;
    const std::string manifest = LargestManifest();
    for (auto _ : state) {
        const qv::ManifestReading reading = qv::ReadManifestReply(manifest, qv::ManifestRules{});
        // A refused reading, or one with a count other than 127, stops the benchmark with an error
        // instead of timing the failure path.
        if (!reading.content || reading.content->count != 127) state.SkipWithError("manifest refused");
        benchmark::DoNotOptimize(reading);
    }
    // Throughput counts the whole manifest once per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(manifest.size()));
}
BENCHMARK(BM_ReadManifestReply);

void BM_GetTagValueLastEntry(benchmark::State& state) {
    CQVXMLParser parser;
    parser.m_strXML = LargestManifest();
    std::string value;
    for (auto _ : state) {
        // FILE126 is the entry furthest into the text, so its tag has the most text in front of
        // it.
        parser.GetTagValue("FILE126", value, 0);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetTagValueLastEntry);

}  // namespace

BENCHMARK_MAIN();
