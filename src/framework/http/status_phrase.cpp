/*
 * Maps a numeric HTTP status to its phrase by binary search in a constant table, with one fallback
 * text for a status the table lacks. The search needs the rows in ascending order, and the array's
 * size must match their number: a larger size would add zeroed rows at the end and break that
 * order.
 */
#include "framework/http/status_phrase.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace fw {
namespace {

// By status, in order.
constexpr std::array<std::pair<long, std::string_view>, 49> kPhrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {510, "Not Extended"},
}};

}  // namespace

// The view returned points at a string literal, so it stays valid for the whole run and the caller
// frees nothing.
std::string_view status_phrase(long status) {
  const auto* found = std::ranges::lower_bound(kPhrases, status, {}, [](const auto& entry) { return entry.first; });
  // The search yields the first row not below the status, so a gap lands on a neighbour: 306 stops
  // at 307 and is turned down by the comparison. Above 510 it yields the end, which must be tested
  // first because it can't be dereferenced.
  if (found == kPhrases.end() || found->first != status) return "Unknown Error";
  return found->second;
}

}  // namespace fw
