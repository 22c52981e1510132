// URL splitting, relative-reference resolution, query parsing and encoding for the
// whole system. The scheme lists below decide which schemes have a host part, take
// path parameters and resolve relative references, exactly as the classic urllib
// tables do, so "mailto:" and "tel:" links are never mangled into host paths.
#include "portal/common/url.h"

#include <algorithm>
#include <array>

#include "portal/common/text.h"

namespace quorvia::text {

namespace {

// Schemes whose last path segment may carry ";params". For any other scheme url_parse leaves the
// ";" inside the path.
constexpr std::array<std::string_view, 15> USES_PARAMS = {
    "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu", "sip", "sips", "mms", "sftp", "tel"};
// Consulted through uses_netloc when a URL is built or joined, not when it is split: url_parse
// cuts off a "//host" part for every scheme.
constexpr std::array<std::string_view, 24> USES_NETLOC = {
    "", "ftp", "http", "gopher", "nntp", "telnet", "imap", "wais", "file", "mms", "https", "shttp",
    "snews", "prospero", "rtsp", "rtspu", "rsync", "svn", "svn+ssh", "sftp", "nfs", "git", "git+ssh", "ws"};
// url_join returns the reference untouched when its scheme is not listed here.
constexpr std::array<std::string_view, 19> USES_RELATIVE = {
    "", "ftp", "http", "gopher", "nntp", "imap", "wais", "file", "https", "shttp", "mms", "prospero",
    "rtsp", "rtspu", "sftp", "svn", "svn+ssh", "ws", "wss"};

template <std::size_t N>
bool member(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Counting wss in lets a relative wss reference take over the base's host in url_join, as a ws one
// does.
bool uses_netloc(std::string_view scheme) { return member(USES_NETLOC, scheme) || scheme == "wss"; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// Returns -1 for a character that is no hex digit, which unquote uses to recognise a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower_copy(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Leading C0 controls and blanks are dropped, tabs and line breaks removed anywhere,
// as browsers do with pasted or badly quoted addresses.
std::string clean_url_input(std::string_view url) {
  std::size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  std::string out;
  out.reserve(url.size() - start);
  for (std::size_t i = start; i < url.size(); ++i) {
    char c = url[i];
    if (c == '\t' || c == '\r' || c == '\n') continue;
    out.push_back(c);
  }
  return out;
}

// Only the last path segment is searched, and its first ";" is the cut: "/a;x/b;y;z" becomes path
// "/a;x/b" and params "y;z".
void split_params(std::string& path, std::string& params) {
  std::size_t pos;
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    pos = path.find(';', slash);
  } else {
    pos = path.find(';');
  }
  if (pos == std::string::npos) return;
  params = path.substr(pos + 1);
  path.erase(pos);
}

bool is_unreserved(unsigned char c) {
  return is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

// Takes an unsigned char so that both table indexes stay within 0 to 15. The byte 0xC3 gives
// "%C3".
void append_escape(std::string& out, unsigned char c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 0x0F]);
}

}  // namespace

// Peels the text from both ends: scheme and netloc off the front, then fragment and query off the
// back. Whatever is left is the path, so each step relies on the earlier ones having shortened
// `url`.
UrlParts url_parse(std::string_view url_in, std::string_view default_scheme) {
  std::string url = clean_url_input(url_in);
  UrlParts parts;
  parts.scheme = ascii_lower_copy(default_scheme);
  std::size_t colon = url.find(':');
  // A colon ends a scheme only if a letter comes first and nothing but scheme characters precede
  // it. In "a/b:c" the slash rules that out, so the colon stays in the path.
  if (colon != std::string::npos && colon > 0 && is_ascii_alpha(url[0]) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    parts.scheme = ascii_lower_copy(std::string_view(url).substr(0, colon));
    url.erase(0, colon + 1);
  }
  if (url.size() >= 2 && url[0] == '/' && url[1] == '/') {
    std::size_t end = url.find_first_of("/?#", 2);
    if (end == std::string::npos) end = url.size();
    parts.netloc = url.substr(2, end - 2);
    url.erase(0, end);
  }
  // The fragment has to go before the query is looked for, because a "?" after the "#" belongs to
  // the fragment: "p#a?b" has no query.
  if (std::size_t hash = url.find('#'); hash != std::string::npos) {
    parts.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  if (std::size_t q = url.find('?'); q != std::string::npos) {
    parts.query = url.substr(q + 1);
    url.erase(q);
  }
  parts.path = std::move(url);
  if (member(USES_PARAMS, parts.scheme) && parts.path.find(';') != std::string::npos) {
    split_params(parts.path, parts.params);
  }
  return parts;
}

std::string url_unparse(const UrlParts& parts) {
  std::string url = parts.path;
  if (!parts.params.empty()) url += ";" + parts.params;
  if (!parts.netloc.empty() || (uses_netloc(parts.scheme) && url.rfind("//", 0) != 0 && !parts.scheme.empty())) {
    if (!url.empty() && url[0] != '/') url.insert(0, "/");
    url.insert(0, "//" + parts.netloc);
  }
  if (!parts.scheme.empty()) url.insert(0, parts.scheme + ":");
  if (!parts.query.empty()) url += "?" + parts.query;
  if (!parts.fragment.empty()) url += "#" + parts.fragment;
  return url;
}

// The reference is parsed with the base's scheme as default, so one without a scheme passes the
// comparison below. The result takes its fragment from the reference alone, never from the base.
std::string url_join(std::string_view base, std::string_view ref) {
  if (base.empty()) return std::string(ref);
  if (ref.empty()) return std::string(base);
  UrlParts b = url_parse(base);
  UrlParts r = url_parse(ref, b.scheme);
  if (r.scheme != b.scheme || !member(USES_RELATIVE, r.scheme)) return std::string(ref);
  if (uses_netloc(r.scheme)) {
    if (!r.netloc.empty()) return url_unparse(r);
    r.netloc = b.netloc;
  }
  if (r.path.empty() && r.params.empty()) {
    r.path = b.path;
    r.params = b.params;
    if (r.query.empty()) r.query = b.query;
    return url_unparse(r);
  }
  std::vector<std::string> base_parts = split(b.path, "/");
  // Drops the base's file name, so "/a/b" leaves "" and "a". After a trailing slash the last piece
  // is empty and stays; the collapse below removes it once reference segments follow.
  if (!base_parts.empty() && !base_parts.back().empty()) base_parts.pop_back();
  std::vector<std::string> segments;
  // A path from the root ignores the base's segments and keeps its own empty inner ones.
  if (!r.path.empty() && r.path[0] == '/') {
    segments = split(r.path, "/");
  } else {
    segments = base_parts;
    for (auto& s : split(r.path, "/")) segments.push_back(std::move(s));
    // Empty inner segments ("a//b") collapse, the first and last keep their meaning.
    if (segments.size() > 2) {
      std::vector<std::string> kept;
      kept.push_back(segments.front());
      for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        if (!segments[i].empty()) kept.push_back(segments[i]);
      }
      kept.push_back(segments.back());
      segments = std::move(kept);
    }
  }
  std::vector<std::string> resolved;
  for (const auto& seg : segments) {
    if (seg == "..") {
      // Surplus ".." steps are ignored once nothing is left to remove. They may also take away the
      // leading empty segment; url_unparse then puts the slash back in front of a path that
      // follows a host.
      if (!resolved.empty()) resolved.pop_back();
    } else if (seg != ".") {
      resolved.push_back(seg);
    }
  }
  // A closing "." or ".." names a directory, so an empty last segment is added to produce the
  // final slash: "/a/b/.." becomes "/a/".
  if (!segments.empty() && (segments.back() == "." || segments.back() == "..")) resolved.emplace_back();
  std::string path = join(resolved, "/");
  r.path = path.empty() ? "/" : path;
  return url_unparse(r);
}

std::string url_hostname(std::string_view netloc) {
  std::string_view host = netloc;
  // The last "@" counts, so one inside the user info does not cut the host short.
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  // Brackets are handled before the port search, since an IPv6 address holds colons itself.
  // Without a closing bracket everything after the opening one is taken.
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return ascii_lower_copy(host);
}

QueryPairs parse_query_pairs(std::string_view query, bool keep_blank) {
  QueryPairs pairs;
  std::size_t pos = 0;
  // `pos` may equal the size after a trailing "&"; that yields one empty piece, which is skipped,
  // and the next step ends the loop.
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (keep_blank) pairs.emplace_back(unquote_plus(piece), std::string());
      continue;
    }
    std::string_view value = piece.substr(eq + 1);
    if (value.empty() && !keep_blank) continue;
    // Decoding happens after splitting, so "%26" and "%3D" in a value become "&" and "=" without
    // separating anything: "a=1%262" is the single pair a, "1&2".
    pairs.emplace_back(unquote_plus(piece.substr(0, eq)), unquote_plus(value));
  }
  return pairs;
}

QueryValues parse_query(std::string_view query, bool keep_blank) {
  QueryValues values;
  for (auto& [key, value] : parse_query_pairs(query, keep_blank)) values[key].push_back(std::move(value));
  return values;
}

// The pointer leads into `values` and is valid only while that map and the key's list stay
// unchanged.
const std::string* first_query_value(const QueryValues& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::string quote_plus(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string quote(std::string_view value, std::string_view safe) {
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    // Only ASCII characters of `safe` are honoured; bytes from 0x80 up are escaped in every case.
    // A blank becomes "%20" here unless `safe` lists it.
    if (is_unreserved(c) || (c < 0x80 && safe.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string encode_query(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // From the second pair on `out` holds at least a "=", so this test also works after a pair
    // with empty key and value.
    if (!out.empty()) out.push_back('&');
    out += quote_plus(key);
    out.push_back('=');
    out += quote_plus(value);
  }
  return out;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". Text without a "%" is returned
// as it is and does not go through sanitize_utf8.
std::string unquote(std::string_view value) {
  if (value.find('%') == std::string_view::npos) return std::string(value);
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both digits must lie within the text, so the "%" in "100%" or "5%4" is copied as written.
    if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(value[i]);
    }
  }
  return sanitize_utf8(bytes);
}

std::string unquote_plus(std::string_view value) {
  std::string spaced(value);
  // Must come before the percent decoding, otherwise a "+" written as "%2B" would turn into a
  // blank too.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return unquote(spaced);
}

std::string web_link_href(std::string_view url) {
  std::string value = strip(url);
  // Browsers drop tabs and line breaks inside addresses ("java\tscript:"), so any
  // control character disqualifies the address instead of being judged after removal.
  for (unsigned char b : value)
    if (b < 0x20 || b == 0x7F) return {};
  const std::string lowered = ascii_lower(value.substr(0, 8));
  if (starts_with(lowered, "http://") || starts_with(lowered, "https://")) return value;
  return {};
}

}  // namespace quorvia::text
