#pragma once
// Web URLs (http, https, ws, wss) read as the URL standard's parser reads
// them without a base: spaces and controls trimmed, tabs and newlines
// dropped, "\" as "/", the user part up to the last "@", host names mapped to
// ASCII and lower case, IPv4 numbers in any of their spellings written as
// dotted decimals, default ports dropped, dot segments resolved and the
// characters the standard escapes percent-encoded. The scope checks match
// what this parse gives, and a request must go to the `href` they return, so
// that the check and the request never read one text two ways.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::string host;                   // a domain, dotted IPv4, or IPv6 in brackets
  std::optional<std::uint16_t> port;  // none: the scheme's default
  std::string path;                   // starts with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The serialised URL.
  std::string href() const;
  // The port as the URL writes it: empty for the scheme's default.
  std::string port_text() const { return port ? std::to_string(*port) : std::string(); }
};

// Nothing when the text is not a valid web URL (any other scheme included).
std::optional<Url> parse_url(std::string_view text);

// The position of the ":" that starts the port of an authority (user
// information already removed): the first one outside brackets, npos when
// there is none.
std::size_t find_port_colon(std::string_view authority);

// A host as the URL parser reads it after the authority is split: nothing
// when it is not a valid host.
std::optional<std::string> parse_host(std::string_view text);

}  // namespace fw
