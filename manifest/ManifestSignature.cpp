/*
 * Finds a reply's last SIGNATURE element and checks that it ends the reply and holds strict
 * base64. It then decodes the signature and tries each key in turn over everything before the
 * start tag.
 */
#include "manifest/ManifestSignature.h"

#include "platform/Platform.h"

namespace qv {

namespace {

const char kStartTag[] = "<SIGNATURE>";
const char kEndTag[] = "</SIGNATURE>";

bool IsBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

bool IsBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

SignedPart Refuse(const char* why) {
    SignedPart part;
    part.refusal = why;
    return part;
}

}  // namespace

bool IsStrictBase64(const std::string& text) {
    // "=" counts only in the last two places: "QQ==" has padding 2 and checks "QQ"; "=" anywhere
    // else fails the alphabet check.
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    if (text[text.size() - 1] == '=') ++padding;
    if (text[text.size() - 2] == '=') ++padding;
    for (size_t i = 0; i < text.size() - padding; ++i)
        if (!IsBase64Letter(text[i])) return false;
    return true;
}

SignedPart SignedPartOfReply(const std::string& reply, const std::vector<std::string>& keys) {
    // The last start tag is taken, so one that appears earlier inside the signed text is part of
    // that text.
    const size_t start = reply.rfind(kStartTag);
    if (start == std::string::npos) return Refuse("매니페스트 서명 없음");
    // sizeof counts the terminating NUL, hence the 1 taken off.
    const size_t valueAt = start + sizeof(kStartTag) - 1;
    const size_t end = reply.find(kEndTag, valueAt);
    if (end == std::string::npos) return Refuse("매니페스트 서명 형식 오류");
    for (size_t i = end + sizeof(kEndTag) - 1; i < reply.size(); ++i)
        if (!IsBlankOrLineEnd(reply[i])) return Refuse("매니페스트 서명 뒤에 다른 내용 있음");

    const std::string text = reply.substr(valueAt, end - valueAt);
    if (!IsStrictBase64(text)) return Refuse("매니페스트 서명 형식 오류");
    qv::Platform& platform = qv::GetPlatform();
    const qv::Result<std::string> signature = platform.DecodeBase64(text);
    if (!signature || signature->empty()) return Refuse("매니페스트 서명 형식 오류");

    SignedPart part;
    part.text = reply.substr(0, start);
    // The first key that verifies wins; keyPosition starts at 1, so 0 means no key.
    for (size_t i = 0; i < keys.size(); ++i) {
        if (platform.VerifySignature(keys[i], *part.text, *signature)) {
            part.keyPosition = static_cast<int>(i) + 1;
            return part;
        }
    }
    return Refuse("매니페스트 서명 불일치");
}

}  // namespace qv
