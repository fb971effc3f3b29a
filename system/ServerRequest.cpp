#include "system/ServerRequest.h"

#include <array>
#include <cctype>

#include "platform/WinDefs.h"
#include "system/PlainText.h"

#ifndef QV_SERVER_HOST
#error "QV_SERVER_HOST must name the download server's host"
#endif

namespace qv {
namespace {

bool IsRedirectStatus(uint32_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool SameHeaderName(const std::string& line, size_t colon, const char* name) {
    size_t i = 0;
    for (; i < colon && name[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return i == colon && name[i] == '\0';
}

}  // namespace

std::string ServerUrl(const std::string& path) {
    return std::string("http://") + QV_SERVER_HOST + path;
}

Result<std::unique_ptr<InternetSession>> OpenServerSession(const char* agent) {
    Result<std::unique_ptr<InternetSession>> session =
        GetPlatform().OpenInternetSession(agent, kRequestContext, INTERNET_FLAG_DONT_CACHE);
    if (session) (*session)->SetTimeouts(kRequestTimeoutMs, kRequestTimeoutMs, kRequestTimeoutMs);
    return session;
}

Result<std::unique_ptr<HttpRequest>> OpenServerRequest(InternetSession& session,
                                                       const std::string& url) {
    const uint32_t flags =
        INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_TRANSFER_BINARY | INTERNET_FLAG_NO_AUTO_REDIRECT;
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
        Result<std::unique_ptr<HttpRequest>> request = session.OpenUrl(address, flags, kRequestContext);
        if (!request) return request;
        const Result<uint32_t> status = (*request)->QueryStatusCode();
        if (!status || !IsRedirectStatus(*status)) return request;
        Result<std::string> target = (*request)->QueryRedirectTarget();
        // A redirect without a target is an answer like any other refusal.
        if (!target) return request;
        if (redirects == kMaxRedirects) return SystemError{ERROR_HTTP_REDIRECT_FAILED};
        address = std::move(*target);
    }
}

bool IsAcceptedStatus(const Result<uint32_t>& status) {
    return status && (*status == 200 || *status == 416);
}

std::optional<uint32_t> AnnouncedLength(const std::string& rawHeaders) {
    std::optional<uint32_t> length;
    int lengths = 0;
    size_t start = rawHeaders.find("\r\n");  // past the status line
    while (start != std::string::npos) {
        start += 2;
        size_t end = rawHeaders.find("\r\n", start);
        const std::string line =
            rawHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (SameHeaderName(line, colon, "Transfer-Encoding")) return std::nullopt;
        if (SameHeaderName(line, colon, "Content-Length")) {
            ++lengths;
            length = ParseLength(Trim(line.substr(colon + 1), kBlanks));
        }
    }
    if (lengths != 1) return std::nullopt;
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
            if (elapsed >= kManifestDeadlineMs) return false;
            request.SetReceiveTimeout(kManifestDeadlineMs - elapsed);
        }
        const Result<size_t> read = request.Read(buffer.data(), buffer.size());
        if (!read) return SystemError{read.error()};
        const size_t got = *read;
        if (got == 0) return total == announced;
        total += got;
        if (total > announced) return false;
        const Status taken = sink(buffer.data(), got);
        if (!taken) return SystemError{taken.error()};
        if (pace.kind == TransferPace::kProgressFloor) {
            // Bytes that come after the minute is over cannot make up for it.
            const uint32_t now = platform.TickCount();
            if (now - markTick > kMinimumProgressMs && sinceMark < kMinimumProgressBytes)
                return false;
            sinceMark += got;
            if (sinceMark >= kMinimumProgressBytes) {
                markTick = now;
                sinceMark = 0;
            }
        }
    }
}

}  // namespace qv
