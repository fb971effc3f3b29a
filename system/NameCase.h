#pragma once
#include <string>

namespace qv {

// Whether two file or image names are the same name to Windows: letters A to
// Z match either case, in single-byte characters only. Code page 949 has
// letters among its trail bytes, and two different Hangul names must not
// compare equal.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace qv
