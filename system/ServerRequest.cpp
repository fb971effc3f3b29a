/*
 * Opens and reads requests to the download server through the platform's internet session.
 * OpenServerRequest follows redirects itself, so that it can bound their number, refuse leaving
 * https and hold every head to one deadline. The caller checks the status with IsAcceptedStatus,
 * takes the expected size from AnnouncedLength and passes it to ReceiveBody, which streams the
 * body to a sink under a TransferPace. HeaderValue and AnnouncedLength share ForEachHeader and
 * SameHeaderName to scan the raw header text.
 */
#include "system/ServerRequest.h"

#include <array>
#include <cctype>
#include <cstring>

#include "platform/Format.h"
#include "platform/WinDefs.h"
#include "system/DebugLog.h"
#include "system/PlainText.h"

namespace qv {
namespace {

bool IsRedirectStatus(uint32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Matches only when the name before the colon has the same length as name and equal letters in any
// ASCII case: "Content-Length-X" does not match "Content-Length".
bool SameHeaderName(const std::string& line, size_t colon, const char* name) {
    size_t i = 0;
    for (; i < colon && name[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return i == colon && name[i] == '\0';
}

// Calls visit(line, colon) for each header line after the status line.
template <typename Visit>
void ForEachHeader(const std::string& rawHeaders, Visit visit) {
    // Without any line break only a status line is present, and nothing is visited.
    size_t start = rawHeaders.find("\r\n");  // past the status line
    while (start != std::string::npos) {
        start += 2;
        const size_t end = rawHeaders.find("\r\n", start);
        const std::string line =
            rawHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end;
        const size_t colon = line.find(':');
        // Lines without a colon, such as the empty line ending the head, are skipped; visit
        // returning false stops the scan.
        if (colon != std::string::npos && !visit(line, colon)) return;
    }
}

bool HasScheme(const std::string& url, const char* scheme) {
    const size_t length = std::strlen(scheme);
    if (url.size() < length) return false;
    // Only url is lowered, so scheme must be given in lower case, as every call here does.
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

std::string ServerUrl(const std::string& path) { return ServerOrigin() + path; }

Result<std::unique_ptr<InternetSession>> OpenServerSession(const char* agent) {
    Result<std::unique_ptr<InternetSession>> session =
        GetPlatform().OpenInternetSession(agent, kRequestContext, INTERNET_FLAG_DONT_CACHE);
    if (session) (*session)->SetTimeouts(kRequestTimeoutMs, kRequestTimeoutMs, kRequestTimeoutMs);
    return session;
}

bool IsCertificateError(uint32_t code) {
    switch (code) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_CERT_ERRORS:
        case ERROR_INTERNET_SEC_CERT_NO_REV:
        case ERROR_INTERNET_SEC_CERT_REV_FAILED:
        case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        case ERROR_INTERNET_SEC_INVALID_CERT:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            return true;
        default:
            return false;
    }
}

Result<std::unique_ptr<HttpRequest>> OpenServerRequest(InternetSession& session,
                                                       const std::string& url,
                                                       const std::string& headers,
                                                       uint32_t startTick) {
    Platform& platform = GetPlatform();
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
        const uint32_t elapsed = platform.TickCount() - startTick;
        if (elapsed >= kHeadDeadlineMs) return SystemError{ERROR_INTERNET_TIMEOUT};
        // No flag lets a certificate error pass: TLS is the system's, checks included.
        const uint32_t flags = INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_TRANSFER_BINARY |
                               INTERNET_FLAG_NO_AUTO_REDIRECT |
                               (HasScheme(address, "https:") ? INTERNET_FLAG_SECURE : 0);
        Result<std::unique_ptr<HttpRequest>> request =
            session.OpenUrl(address, flags, kRequestContext, headers, kHeadDeadlineMs - elapsed);
        if (!request) {
            if (IsCertificateError(request.error()))
                WriteDebugLog(Format("서버 인증서 거부 %lu: %s",
                                     static_cast<unsigned long>(request.error()), address.c_str())
                                  .c_str());
            return request;
        }
        const Result<uint32_t> status = (*request)->QueryStatusCode();
        // A failed status query or a status that is no redirect is handed back as it is, for the
        // caller to judge.
        if (!status || !IsRedirectStatus(*status)) return request;
        Result<std::string> target = (*request)->QueryRedirectTarget();
        // A redirect without a target is an answer like any other refusal.
        if (!target) return request;
        // redirects counts those already followed: after ten, the eleventh redirect reply fails
        // instead of being followed.
        if (redirects == kMaxRedirects) return SystemError{ERROR_HTTP_REDIRECT_FAILED};
        if (HasScheme(address, "https:") && !HasScheme(*target, "https:")) {
            WriteDebugLog(Format("보안 연결 밖으로의 이동 거부: %s", target->c_str()).c_str());
            return SystemError{ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR};
        }
        address = std::move(*target);
    }
}

std::optional<std::string> HeaderValue(const std::string& rawHeaders, const char* name) {
    std::optional<std::string> value;
    ForEachHeader(rawHeaders, [&](const std::string& line, size_t colon) {
        // Every matching line overwrites value, so the last one wins; blanks and tabs alone are
        // trimmed.
        if (SameHeaderName(line, colon, name)) value = Trim(line.substr(colon + 1), kBlanks);
        return true;
    });
    return value;
}

bool IsAcceptedStatus(const Result<uint32_t>& status) {
    return status && (*status == 200 || *status == 416);
}

std::optional<uint32_t> AnnouncedLength(const std::string& rawHeaders) {
    std::optional<uint32_t> length;
    int lengths = 0;
    bool encoded = false;
    ForEachHeader(rawHeaders, [&](const std::string& line, size_t colon) {
        if (SameHeaderName(line, colon, "Transfer-Encoding")) {
            encoded = true;
            // The scan stops here, since nothing that follows could change the result.
            return false;
        }
        if (SameHeaderName(line, colon, "Content-Length")) {
            ++lengths;
            length = ParseLength(Trim(line.substr(colon + 1), kBlanks));
        }
        return true;
    });
    // Two Content-Length lines give nothing even when they agree, and one that ParseLength refuses
    // leaves length empty.
    if (encoded || lengths != 1) return std::nullopt;
    return length;
}

std::optional<uint32_t> AnnouncedLength(HttpRequest& request) {
    const Result<std::string> headers = request.QueryRawHeaders();
    if (!headers) return std::nullopt;
    return AnnouncedLength(*headers);
}

Result<bool> ReceiveBody(HttpRequest& request, uint32_t announced, const TransferPace& pace,
                         const std::function<Status(const char* data, size_t size)>& sink) {
    Platform& platform = GetPlatform();
    std::array<char, kReceiveBlockSize> buffer{};
    uint64_t total = 0;
    // Progress is measured from the last time the floor was met.
    uint32_t markTick = pace.startTick;
    uint64_t sinceMark = 0;
    for (;;) {
        if (pace.kind == TransferPace::kWholeDeadline) {
            const uint32_t elapsed = platform.TickCount() - pace.startTick;
            // A passed deadline counts as an incomplete body (false), not as an error code.
            if (elapsed >= kManifestDeadlineMs) return false;
            // Each read may wait only for what is left of the deadline, so one slow read cannot
            // carry the manifest past it.
            request.SetReceiveTimeout(kManifestDeadlineMs - elapsed);
        }
        const Result<size_t> read = request.Read(buffer.data(), buffer.size());
        if (!read) return SystemError{read.error()};
        const size_t got = *read;
        // At the end of the body only an exact count is true; a short body gives false.
        if (got == 0) return total == announced;
        total += got;
        // Checked before the sink sees the block, so the sink never receives more than announced
        // bytes.
        if (total > announced) return false;
        const Status taken = sink(buffer.data(), got);
        if (!taken) return SystemError{taken.error()};
        if (pace.kind == TransferPace::kProgressFloor) {
            // Bytes that come after the minute is over cannot make up for it.
            const uint32_t now = platform.TickCount();
            // The floor is checked only when a block arrives; a read that never returns is bounded
            // only by the request's own receive time-out.
            if (now - markTick > kMinimumProgressMs && sinceMark < kMinimumProgressBytes)
                return false;
            sinceMark += got;
            // Reaching 1024 bytes restarts the window: with 1024 bytes in by second 50, markTick
            // moves to 50 s and the next 1024 must come by about 110 s.
            if (sinceMark >= kMinimumProgressBytes) {
                markTick = now;
                sinceMark = 0;
            }
        }
    }
}

}  // namespace qv
