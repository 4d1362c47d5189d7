#pragma once
// The standard reason phrase of an HTTP status, for the answers whose
// status line carries none (HTTP/2 and later): the page's `statusText` reads
// the same whichever version the server speaks.

#include <string_view>

namespace fw {

// "Unknown Error" for a status without a standard phrase.
std::string_view status_phrase(long status);

}  // namespace fw
