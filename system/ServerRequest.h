#pragma once
// What every request to the product's download server has in common.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace qv {

constexpr uint32_t kRequestContext = 1;
// Every time-out, in milliseconds. Without one a server that stops sending
// mid-reply keeps the program waiting for ever.
constexpr uint32_t kRequestTimeoutMs = 60000;
// Redirects followed before a request is given up; a redirect to itself
// would otherwise be followed for as long as the program runs.
constexpr int kMaxRedirects = 10;
// A manifest must arrive whole within this time of its request.
constexpr uint32_t kManifestDeadlineMs = 60000;
// Any reply's head must be in within this time of its request: a server that
// drips it a byte at a time never trips a receive time-out. It is the first
// minute of a file's pace too, and no longer than a manifest's deadline.
constexpr uint32_t kHeadDeadlineMs = 60000;
// A file transfer must bring at least kMinimumProgressBytes within every
// kMinimumProgressMs, so that a trickle cannot hold it for ever while a slow
// but moving transfer of a large file still completes.
constexpr uint32_t kMinimumProgressBytes = 1024;
constexpr uint32_t kMinimumProgressMs = 60000;
// The manifest and the files are both read in blocks of this size.
constexpr size_t kReceiveBlockSize = 8096;

// The download server's scheme and host, fixed when the program is built
// ("http://..." or "https://...").
const char* ServerOrigin();

// The server's scheme and host, followed by path.
std::string ServerUrl(const std::string& path);

// A new uncached session with the time-outs set.
Result<std::unique_ptr<InternetSession>> OpenServerSession(const char* agent);

// A GET of url, uncached and binary, over TLS for an https address, with the
// extra header lines given, following at most kMaxRedirects redirects; the
// one after them fails with ERROR_HTTP_REDIRECT_FAILED, as WinINet's own
// following would. A redirect from https to http is refused
// (ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR). Every reply head, redirects
// included, must be in within kHeadDeadlineMs of startTick. A refused
// certificate and a refused redirect are traced.
Result<std::unique_ptr<HttpRequest>> OpenServerRequest(InternetSession& session,
                                                       const std::string& url,
                                                       const std::string& headers,
                                                       uint32_t startTick);

// True for WinINet's codes of a server certificate it would not take.
bool IsCertificateError(uint32_t code);

// The value of the reply header name, matched whole and in any case: a
// header whose name merely begins like it is another header. Nothing when
// there is none; the last one when it is repeated.
std::optional<std::string> HeaderValue(const std::string& rawHeaders, const char* name);

// 416 passes as 200 does: the server has answered so.
bool IsAcceptedStatus(const Result<uint32_t>& status);

// The body length a reply's raw headers announce, when they announce exactly
// one: a single Content-Length of plain decimal digits, and no
// Transfer-Encoding (whose body length the header would not describe).
std::optional<uint32_t> AnnouncedLength(const std::string& rawHeaders);
// The same of a request's reply; nothing when its headers cannot be read.
std::optional<uint32_t> AnnouncedLength(HttpRequest& request);

// How long a body may take: a manifest has one deadline for the whole
// request, a file only a floor on its progress.
struct TransferPace {
    enum Kind { kWholeDeadline, kProgressFloor } kind;
    uint32_t startTick;  // when the request was sent
};

// Reads the body to the end of the reply, handing every block to sink. True
// only when exactly `announced` bytes arrived within the pace; the failure of
// a read, or the sink's, ends the transfer with its code.
Result<bool> ReceiveBody(HttpRequest& request, uint32_t announced, const TransferPace& pace,
                         const std::function<Status(const char* data, size_t size)>& sink);

}  // namespace qv
