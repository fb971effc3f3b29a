#!/usr/bin/env python3
"""Plants one-line faults in the refusal rules of the manifest, the download
and the staging, one at a time, and runs the native unit tests and the
parity test against each: a fault the tests do not catch is a rule nobody
checks. Not part of the test suite (each mutant rebuilds the native tree);
run by hand after changing a rule:
    tests/mutants/mutants.py [--tests CTEST_REGEX] [NAME...]"""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "native"

# (name, file, the exact text, what it becomes)
MUTANTS = [
    ("size differs -> greater", "install/DownloadFile.cpp",
     "*announced != row.nSize", "*announced > row.nSize"),
    ("digest compared -> ignored", "install/DownloadFile.cpp",
     "qv::HexOf(digest->Finish()) != row.strSha256", "false"),
    ("status 200/416 -> any", "system/ServerRequest.cpp",
     "return status && (*status == 200 || *status == 416);", "return static_cast<bool>(status);"),
    ("body longer than announced -> kept", "system/ServerRequest.cpp",
     "if (total > announced) return false;", ""),
    ("short body -> whole", "system/ServerRequest.cpp",
     "if (got == 0) return total == announced;", "if (got == 0) return true;"),
    ("two Content-Lengths -> the last", "system/ServerRequest.cpp",
     "if (lengths != 1) return std::nullopt;", "if (lengths == 0) return std::nullopt;"),
    ("Transfer-Encoding -> ignored", "system/ServerRequest.cpp",
     'if (SameHeaderName(line, colon, "Transfer-Encoding")) return std::nullopt;', ""),
    ("progress floor -> none", "system/ServerRequest.cpp",
     "if (now - markTick > kMinimumProgressMs && sinceMark < kMinimumProgressBytes)",
     "if (false)"),
    ("manifest deadline -> none", "system/ServerRequest.cpp",
     "if (elapsed >= kManifestDeadlineMs) return false;", ""),
    ("last signature -> first", "manifest/ManifestSignature.cpp",
     "reply.rfind(kStartTag)", "reply.find(kStartTag)"),
    ("text after the signature -> allowed", "manifest/ManifestSignature.cpp",
     "if (!IsBlankOrLineEnd(reply[i]))", "if (false)"),
    ("padding rule -> loose", "manifest/ManifestSignature.cpp",
     "if (text.empty() || text.size() % 4 != 0) return false;", "if (text.empty()) return false;"),
    ("file count limit -> off by one", "manifest/ManifestReader.cpp",
     "if (count > MAX_MANIFEST_FILES)", "if (count > MAX_MANIFEST_FILES + 1)"),
    ("unsafe entry -> taken", "manifest/ManifestReader.cpp",
     "if (entry.present && !IsSafeEntry(entry.fields))", "if (false)"),
    ("malformed digest -> taken", "manifest/ManifestReader.cpp",
     "if (entry.present && !entry.published.wellFormed)", "if (false)"),
    ("signed entry without size -> taken", "manifest/ManifestReader.cpp",
     "!(entry.published.hasSha256 && entry.published.hasSize)", "!entry.published.hasSha256"),
    ("expiry -> a second late", "manifest/ManifestReader.cpp",
     "if (now > *expires)", "if (now > *expires + 1)"),
    ("validity 60 days -> 61", "manifest/ManifestReader.cpp",
     "if (expires - *issued > kLongestValidity)", "if (expires - *issued > kLongestValidity + 86400)"),
    ("manifest name -> any case", "manifest/ManifestReader.cpp",
     "if (name != rules.name)", "if (name.size() != rules.name.size())"),
    ("signed limit -> one more byte", "manifest/FetchManifest.cpp",
     "length <= kSignedManifestLimit", "length <= kSignedManifestLimit + 1"),
    ("legacy limit -> one more byte", "manifest/FetchManifest.cpp",
     "length < kManifestBufferSize", "length <= kManifestBufferSize"),
    ("runtime statement half -> taken", "manifest/ManifestReader.cpp",
     "if (!published.wellFormed || !published.hasSha256 || !published.hasSize) return std::nullopt;",
     "if (!published.wellFormed) return std::nullopt;"),
    ("same key older -> taken", "manifest/ManifestRecord.cpp",
     "if (manifest.signer == recorded && manifest.issuedTime < record.issuedTime)",
     "if (manifest.signer == recorded && manifest.issuedTime < record.issuedTime - 1)"),
    ("retired key -> taken", "manifest/ManifestRecord.cpp",
     "if (Contains(record.retired, key)) return", "if (false) return"),
    ("key before the recorded one -> taken", "manifest/ManifestRecord.cpp",
     "if (manifest.signer < recorded)", "if (false)"),
    ("recorded key unknown -> judged anyway", "manifest/ManifestRecord.cpp",
     "if (recorded == manifest.keys.size())", "if (false)"),
    ("ISSUED ahead -> a second more", "manifest/ManifestRecord.cpp",
     "if (manifest.issuedTime > now + kLongestIssuedLead)",
     "if (manifest.issuedTime > now + kLongestIssuedLead + 1)"),
    ("floor of the position record -> none", "manifest/ManifestRecord.cpp",
     "if (!record.issued.empty() && manifest.issuedTime < record.issuedTime) return older;", ""),
    ("accepting retires nothing", "manifest/ManifestRecord.cpp",
     "for (size_t i = 0; i < manifest.signer; ++i) AddOnce(next.retired, manifest.keys[i]);", ""),
    ("write drops stored retired keys", "manifest/ManifestRecord.cpp",
     "for (const std::string& key : current.retired) AddOnce(merged.retired, key);", ""),
    ("value of another type -> absent", "manifest/ManifestRecord.cpp",
     "if (!value || value->type != type) return Value{true, std::nullopt};",
     "if (!value || value->type != type) return Value{};"),
    ("key position 0 -> taken", "manifest/ManifestRecord.cpp",
     "if (bytes.size() != 4 || position == 0)", "if (bytes.size() != 4)"),
    ("destination 10/11 -> any", "manifest/ManifestEntryCheck.cpp",
     "return code == 10 || code == 11;", "return code >= 10;"),
    ("device names -> allowed", "manifest/ManifestEntryCheck.cpp",
     "if (IsReservedDeviceName(name)) return false;", ""),
    ("batch file name -> allowed", "manifest/ManifestEntryCheck.cpp",
     "if (SameNameIgnoringCase(trimmed, kUpdateBatchName)) return false;", ""),
    ("control byte in URL -> allowed", "manifest/ManifestEntryCheck.cpp",
     "if (byte <= 0x20 || byte == 0x7F) return false;", "if (byte < 0x20) return false;"),
    ("stale staged copy -> staged", "install/UpdateStaging.cpp",
     "!row.bFetched && !qv::FileHasPublishedBytes(staged, row)", "false"),
    ("stale _old copy -> kept", "install/UpdateStaging.cpp",
     "if (platform.FindFile(oldCopy)) (void)platform.RemoveFile(oldCopy);", ""),
    ("published size -> unchecked", "install/PublishedBytes.cpp",
     "if (row.nSize >= 0 && total != row.nSize) return false;", ""),
    ("bytes of the same size -> unchecked", "install/CheckFiles.cpp",
     "return bytesArePublished() ? FetchReason::kNone : FetchReason::kBytes;",
     "return FetchReason::kNone;"),
    ("record time -> ignored", "install/InstalledBytes.cpp",
     "static_cast<unsigned long long>(stamp.lastWrite),", "0ULL,"),
    ("record change time -> ignored", "install/InstalledBytes.cpp",
     "static_cast<unsigned long long>(stamp.changeTime),", "0ULL,"),
    ("record file index -> ignored", "install/InstalledBytes.cpp",
     "static_cast<unsigned long long>(stamp.fileIndex), sha256.c_str());", "0ULL, sha256.c_str());"),
    ("record digest -> ignored", "install/InstalledBytes.cpp",
     "value->data == RecordText(stamp, sha256) + '\\0'",
     "value->data.substr(0, value->data.rfind(' ')) == "
     "RecordText(stamp, sha256).substr(0, RecordText(stamp, sha256).rfind(' '))"),
    ("record of another type -> trusted", "install/InstalledBytes.cpp",
     "value->type == REG_SZ && ", ""),
]


def run(command, **kwargs):
    return subprocess.run(command, cwd=BUILD, capture_output=True, text=True, errors="replace",
                          **kwargs)


def main(args):
    tests = r"^(unit\.|tools\.manifest_parity)"
    if args[:1] == ["--tests"]:
        tests, args = args[1], args[2:]
    chosen = [m for m in MUTANTS if not args or m[0] in args]
    if run(["cmake", "--build", "."]).returncode or run(["ctest", "-j2", "-R", tests]).returncode:
        print("the tests fail with no fault planted")
        return 2
    survivors = []
    for name, path, before, after in chosen:
        source = ROOT / path
        original = source.read_text(encoding="utf-8")
        if original.count(before) != 1:
            print("%-45s NOT FOUND in %s" % (name, path))
            survivors.append(name)
            continue
        source.write_text(original.replace(before, after), encoding="utf-8")
        try:
            built = run(["cmake", "--build", "."])
            if built.returncode != 0:
                outcome = "does not compile"
            else:
                tested = run(["ctest", "-j2", "-R", tests])
                outcome = "caught" if tested.returncode != 0 else "SURVIVED"
        finally:
            source.write_text(original, encoding="utf-8")
        print("%-45s %s" % (name, outcome), flush=True)
        if outcome != "caught":
            survivors.append(name)
    run(["cmake", "--build", "."])
    print("%d of %d caught" % (len(chosen) - len(survivors), len(chosen)))
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
