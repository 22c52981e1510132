// Generic URL helpers of the text kit, written once for every subsystem: splitting
// and joining URLs (relative references resolved as browsers and RFC 3986 do),
// form-style query parsing and encoding, percent escapes. The behaviour follows
// the classic urllib functions (urlparse, urljoin, parse_qsl, urlencode, quote),
// so canonical URLs computed here match those stored by earlier runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::text {

// The six parts of a URL: scheme://netloc/path;params?query#fragment.
// `scheme` is lower-cased; `params` is only split off for schemes that use them
// (http, https, ftp, tel, ...), so "mailto:a@x.de;b@y.de" keeps both addresses.
struct UrlParts {
  std::string scheme;
  std::string netloc;
  std::string path;
  std::string params;
  std::string query;
  std::string fragment;
};

// Splits a URL; `default_scheme` applies when the URL names none.
UrlParts url_parse(std::string_view url, std::string_view default_scheme = "");
// Builds the URL text back from its parts ("?" and "#" only for non-empty parts).
std::string url_unparse(const UrlParts& parts);
// Resolves `ref` against `base` (a reference with its own different scheme stays as it is).
std::string url_join(std::string_view base, std::string_view ref);
// The host of a netloc without user info and port, lower-cased ("[::1]" -> "::1").
std::string url_hostname(std::string_view netloc);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// Key -> its values in order of appearance; keys sorted by code point.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Splits a query at "&" and each pair at its first "="; "+" reads as a blank and percent
// escapes are decoded as UTF-8. With `keep_blank`, "k=" and a bare "k" give the value "";
// without, such pairs are skipped. Empty pieces ("a=1&&b=2") are always skipped.
QueryPairs parse_query_pairs(std::string_view query, bool keep_blank);
QueryValues parse_query(std::string_view query, bool keep_blank);
// First value of `key`, or nullptr.
const std::string* first_query_value(const QueryValues& values, std::string_view key);

// Form encoding of pairs: key=value joined by "&", each side form-encoded.
std::string encode_query(const QueryPairs& pairs);
// Form encoding of one text: letters, digits and "_.-~" kept, blank -> "+", else %XX.
std::string quote_plus(std::string_view value);
// Percent encoding of one text; letters, digits, "_.-~" and the characters of `safe` kept.
std::string quote(std::string_view value, std::string_view safe = "/");
// Percent decoding; escapes are decoded as UTF-8 bytes, invalid sequences become U+FFFD,
// a malformed escape ("%zz") stays as written.
std::string unquote(std::string_view value);
// Like unquote, "+" read as a blank first.
std::string unquote_plus(std::string_view value);

// An outside address as a page may link it: the trimmed text when it is an http or https
// address, else "" (javascript:, data:, file: and addresses holding control characters).
std::string web_link_href(std::string_view url);

}  // namespace quorvia::text
