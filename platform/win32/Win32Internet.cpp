/*
 * Sends HTTP GET requests through WinINet functions loaded at run time, behind the InternetSession
 * and HttpRequest interfaces. OpenInternetSession opens the session handle. OpenUrl splits the
 * URL, connects, opens the request, puts the session's stored time-outs on the request handle, and
 * sends it on a thread of its own within a deadline. The Win32HttpRequest it returns owns the
 * connection and request handles and answers status, header, redirect and read calls on the
 * request. The WinInetFunctions table is held by reference, so it must outlive every session and
 * request.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/SystemDlls.h"
#include "platform/win32/Win32Platform.h"

namespace qv::win32 {
namespace {

// HTTP_QUERY_FLAG_NUMBER has WinINet turn the header into a DWORD: the status line "HTTP/1.1 404
// Not Found" gives 404.
Result<uint32_t> QueryNumber(const WinInetFunctions& api, HINTERNET request, DWORD info) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (!api.HttpQueryInfoA(request, info | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr))
        return LastError();
    return static_cast<uint32_t>(value);
}

// Milliseconds, all zero until SetTimeouts is called.
struct Timeouts {
    DWORD connect = 0, send = 0, receive = 0;
};

// Failures to set an option are ignored, so time-outs never stop a request from going ahead.
void SetTimeouts(const WinInetFunctions& api, HINTERNET handle, const Timeouts& timeouts) {
    api.InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT,
                           const_cast<DWORD*>(&timeouts.connect), sizeof(DWORD));
    api.InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, const_cast<DWORD*>(&timeouts.send),
                           sizeof(DWORD));
    api.InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT,
                           const_cast<DWORD*>(&timeouts.receive), sizeof(DWORD));
}

Result<std::string> QueryText(const WinInetFunctions& api, HINTERNET request, DWORD info) {
    DWORD size = 0;
    // With no buffer the call is expected to fail with ERROR_INSUFFICIENT_BUFFER and report the
    // size it needs. Any other error, such as a missing header, is returned as it is.
    api.HttpQueryInfoA(request, info, nullptr, &size, nullptr);
    const DWORD sizing = GetLastError();
    if (sizing != ERROR_INSUFFICIENT_BUFFER) return ErrorCode(sizing);
    if (size == 0) return SystemError{ERROR_HTTP_HEADER_NOT_FOUND};
    // One byte more for the terminating null. After the second call, size holds the text's length
    // without it.
    std::vector<char> text(size + 1);
    if (!api.HttpQueryInfoA(request, info, text.data(), &size, nullptr)) return LastError();
    return std::string(text.data(), size);
}

// Keeps the URL it was opened with so that a relative redirect can be resolved against it.
class Win32HttpRequest final : public HttpRequest {
public:
    Win32HttpRequest(const WinInetFunctions& api, std::string url, InternetHandle connection,
                     InternetHandle request)
        : api_(api),
          url_(std::move(url)),
          connection_(std::move(connection)),
          request_(std::move(request)) {}

    Result<uint32_t> QueryStatusCode() override {
        return QueryNumber(api_, request_.get(), HTTP_QUERY_STATUS_CODE);
    }
    Result<std::string> QueryRawHeaders() override {
        return QueryText(api_, request_.get(), HTTP_QUERY_RAW_HEADERS_CRLF);
    }
    Result<std::string> QueryRedirectTarget() override {
        const Result<std::string> location = QueryText(api_, request_.get(), HTTP_QUERY_LOCATION);
        if (!location) return SystemError{location.error()};
        if (location->empty()) return SystemError{ERROR_HTTP_HEADER_NOT_FOUND};
        // A relative location is taken against the address that answered.
        DWORD size = 0;
        api_.InternetCombineUrlA(url_.c_str(), location->c_str(), nullptr, &size, ICU_NO_ENCODE);
        if (size == 0) return LastError();
        std::vector<char> combined(size + 1);
        if (!api_.InternetCombineUrlA(url_.c_str(), location->c_str(), combined.data(), &size,
                                      ICU_NO_ENCODE))
            return LastError();
        return std::string(combined.data(), size);
    }
    void SetReceiveTimeout(uint32_t milliseconds) override {
        // Set on the request handle only, and it governs the reads that follow.
        DWORD value = milliseconds;
        api_.InternetSetOptionA(request_.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &value,
                                sizeof(value));
    }
    // A read returns what has arrived: InternetReadFile alone waits until the
    // whole buffer is filled, so a server trickling a byte at a time would
    // hold it for as long as it likes without ever tripping a time-out.
    Result<size_t> Read(void* buffer, size_t size) override {
        DWORD available = 0;
        if (!api_.InternetQueryDataAvailable(request_.get(), &available, 0, 0)) return LastError();
        // In synchronous mode the query waits until some data arrives, so zero available means the
        // body has ended. That is reported as a zero-byte read.
        if (available == 0) return size_t{0};
        DWORD got = 0;
        // Capped by what is available, which is a DWORD, so the cast cannot truncate.
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, available));
        if (!api_.InternetReadFile(request_.get(), buffer, wanted, &got)) return LastError();
        return static_cast<size_t>(got);
    }

private:
    // A reference: the table must outlive this request.
    const WinInetFunctions& api_;
    std::string url_;
    // Declared first, released last.
    InternetHandle connection_;
    InternetHandle request_;
};

struct UrlParts {
    std::string host;
    // Only a default: CrackUrl always sets the port from the URL.
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
    std::string path;
    bool secure = false;
};

Result<UrlParts> CrackUrl(const WinInetFunctions& api, const std::string& url) {
    // Each buffer is as long as the whole URL plus a null, so no part can outgrow it.
    // InternetCrackUrlA copies into the buffers and sets each length to what it copied.
    std::vector<char> host(url.size() + 1), path(url.size() + 1), extra(url.size() + 1);
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<DWORD>(host.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!api.InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return LastError();
    UrlParts result;
    result.host.assign(host.data(), parts.dwHostNameLength);
    result.port = parts.nPort;
    result.path.assign(path.data(), parts.dwUrlPathLength);
    result.path.append(extra.data(), parts.dwExtraInfoLength);
    if (result.path.empty()) result.path = "/";
    // Only https gets INTERNET_FLAG_SECURE in OpenUrl.
    result.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return result;
}

class Win32InternetSession final : public InternetSession {
public:
    Win32InternetSession(const WinInetFunctions& api, InternetHandle handle)
        : api_(api), handle_(std::move(handle)) {}

    // Set on the session handle and stored for requests opened later. Requests already opened keep
    // their own.
    void SetTimeouts(uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs) override {
        timeouts_ = Timeouts{connectMs, sendMs, receiveMs};
        qv::win32::SetTimeouts(api_, handle_.get(), timeouts_);
    }

    // The GET that opening the URL would send. It is made in steps because
    // WinINet takes the time-outs of a request only from its own handle,
    // before it is sent: a session's are not passed on to it.
    Result<std::unique_ptr<HttpRequest>> OpenUrl(const std::string& url, uint32_t flags,
                                                 uint32_t context, const std::string& headers,
                                                 uint32_t headDeadlineMs) override {
        const Result<UrlParts> cracked = CrackUrl(api_, url);
        if (!cracked) return SystemError{cracked.error()};
        const UrlParts& parts = *cracked;
        // A fresh connection for each request, closed with it. The caller's context goes on both
        // handles.
        InternetHandle connection(api_.InternetConnectA(handle_.get(), parts.host.c_str(),
                                                        parts.port, nullptr, nullptr,
                                                        INTERNET_SERVICE_HTTP, 0, context));
        if (!connection) return LastError();
        // WinINet expects this list of accept types to end with a null.
        const char* acceptTypes[] = {"*/*", nullptr};
        InternetHandle request(api_.HttpOpenRequestA(
            connection.get(), "GET", parts.path.c_str(), nullptr, nullptr, acceptTypes,
            flags | (parts.secure ? INTERNET_FLAG_SECURE : 0), context));
        if (!request) return LastError();
        // Has to come before SendWithin, since the request takes time-outs only from its own
        // handle before it is sent.
        qv::win32::SetTimeouts(api_, request.get(), timeouts_);
        const Status sent = SendWithin(request.get(), headers, headDeadlineMs);
        // On a missed deadline the handles close here, which ends the send
        // where WinINet lets a close cancel it; elsewhere the sending thread
        // finishes on its own and only then lets go of the request.
        if (!sent) return SystemError{sent.error()};
        return std::make_unique<Win32HttpRequest>(api_, url, std::move(connection),
                                                  std::move(request));
    }

private:
    // Sends on a thread of its own and waits for the reply head only until
    // the deadline: a synchronous send waits for the whole head, and each
    // byte of it restarts the receive time-out.
    Status SendWithin(HINTERNET request, const std::string& headers, uint32_t deadlineMs) {
        // Held through a shared_ptr, and the headers are copied into it, so that both outlive a
        // missed deadline while the thread still runs. done is a manual-reset event that starts
        // unsignalled.
        struct Sending {
            std::string headers;
            BOOL sent = FALSE;
            DWORD error = 0;
            KernelHandle done;
        };
        auto sending = std::make_shared<Sending>();
        sending->headers = headers;
        sending->done = KernelHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!sending->done) return LastError();
        const WinInetFunctions& api = api_;
        const Status started = GetPlatform().BeginThread([sending, &api, request] {
            Sending& s = *sending;
            s.sent = api.HttpSendRequestA(request, s.headers.empty() ? nullptr : s.headers.c_str(),
                                          static_cast<DWORD>(s.headers.size()), nullptr, 0);
            // The last error belongs to each thread, so it is saved here for the waiting thread to
            // read.
            s.error = s.sent ? 0 : GetLastError();
            SetEvent(s.done.get());
            return 0u;
        });
        if (!started) return SystemError{started.error()};
        // A deadline of 0xFFFFFFFF equals INFINITE and waits for as long as sending takes.
        if (WaitForSingleObject(sending->done.get(), deadlineMs) != WAIT_OBJECT_0)
            return SystemError{ERROR_INTERNET_TIMEOUT};
        if (!sending->sent) return ErrorCode(sending->error);
        return Status();
    }

    const WinInetFunctions& api_;
    InternetHandle handle_;
    Timeouts timeouts_;
};

}  // namespace

Result<std::unique_ptr<InternetSession>> Win32Platform::OpenInternetSession(
    const std::string& agent, uint32_t /*context*/, uint32_t flags) {
    // A failure here is the loader's and is passed on unchanged.
    const Result<const WinInetFunctions*> api = WinInet("InternetOpenA");
    if (!api) return SystemError{api.error()};
    // The context travels with each request; InternetOpen takes none.
    InternetHandle session((*api)->InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG,
                                                 nullptr, nullptr, flags));
    if (!session) return LastError();
    // The table is shared, not copied, with the session and every request it opens.
    return std::make_unique<Win32InternetSession>(**api, std::move(session));
}

}  // namespace qv::win32
