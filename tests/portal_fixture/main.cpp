// portal-fixture: a stand-in for the SessionNet portal, started by tests on
// 127.0.0.1. It serves the portal scripts below /sessionnet/bi/ from a folder of
// fixture pages or from a generated portal, keeps a request log and applies faults
// scripted per URL. Control routes (not logged):
//   GET /__log[?clear=1]   request log as JSON lines (method, url, user_agent, time, t)
//   GET /__fault?target=<path[?query]>&status=&times=&delay_ms=&drop=1&close=1&head405=1
//                          target=* stands for every address without a fault of its own
//                          (a portal in maintenance); drop=1 sends the headers and closes the
//                          connection mid-body, close=1 closes it without any answer (a server
//                          whose page crashes)
//   GET /__reset           forget faults, removed sessions and log; answers every held request
//   GET /__release         answers every request held by a fault with hold=1
//   GET /__remove?session=N  the session is deleted: no calendar month lists it any more, and
//                          its page and attendance tab answer 404
//   GET /__revision?value=N  from N >= 1 on, generated files change: every third file
//                          gets new bytes, every seventh a new name (N enters both)
// A fault with body=<kind> answers with status 200 and a misbehaving body: "maintenance"
// (a maintenance page), "garbage" (binary noise), "html_error" (a small HTML error page),
// "huge" (size bytes, streamed), "huge_pdf" (a PDF of size bytes, streamed: one empty page,
// the rest a stream no page uses), "gzip_bomb" (size zero bytes, gzip-compressed), "trickle"
// (2 bytes every 100 ms), "long_name" (the file with a Content-Disposition name of size
// characters). With type=<content type> such a body declares that type instead of its own (a
// "maintenance" notice of a type other than HTML comes as plain text);
// with prefix=<bytes> a "gzip_bomb" body begins with those bytes. With after=<suffix> the fault
// holds only from the request after the first one whose path and query contain that text
// (a portal that goes into maintenance right after answering such a page). With hold=1 the
// request is logged and then held, unanswered, until /__release (at most a minute): a test sees
// the program waiting inside that request and acts before it goes on.
// The chosen port is printed on standard output as the first line.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal_site.h"
#include "quorvia_build_paths.h"

namespace qf = quorvia::fixture;
namespace qt = quorvia::text;

namespace {

constexpr const char* PREFIX = "/sessionnet/bi/";

struct Fault {
  int status = 0;
  int times = -1;  // -1: every request
  int delay_ms = 0;
  bool drop = false;
  bool close = false;
  bool head405 = false;
  bool hold = false;  // unanswered until /__release
  std::string body;  // a misbehaving body kind (see the head of this file)
  long long size = 0;
  std::string type;
  std::string prefix;
  std::string after;
  bool armed = true;
  int hits = 0;
};

struct State {
  std::mutex mutex;
  std::map<std::string, Fault> faults;
  std::vector<std::string> log;
  int revision = 0;
  std::set<std::string> removed;  // session ids as written in addresses
  std::condition_variable released;
  std::uint64_t releases = 0;  // counts /__release (and /__reset): a held request waits for the next
};

// A test never hangs on a request it forgot to release.
constexpr std::chrono::seconds HOLD_LIMIT{60};

// A calendar page without the rows that link the removed sessions.
std::string without_sessions(std::string body, const std::set<std::string>& removed) {
  for (const std::string& id : removed) {
    const std::string link = "si0057.php?__ksinr=" + id + "\"";
    for (std::size_t at = body.find(link); at != std::string::npos; at = body.find(link)) {
      const std::size_t row = body.rfind("<tr", at);
      const std::size_t end = body.find("</tr>", at);
      if (row == std::string::npos || end == std::string::npos) break;
      body.erase(row, end + 5 - row);
    }
  }
  return body;
}

std::string gzip_of_zeros(const std::string& prefix, long long size) {
  std::string out;
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  char buffer[1 << 16];
  std::string head = prefix;
  stream.next_in = reinterpret_cast<Bytef*>(head.data());
  stream.avail_in = static_cast<uInt>(head.size());
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    deflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (stream.avail_out == 0);
  std::string zeros(1 << 20, '\0');
  long long left = size;
  do {
    const long long piece = std::min<long long>(left, static_cast<long long>(zeros.size()));
    left -= piece;
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(piece);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (left > 0);
  deflateEnd(&stream);
  return out;
}

// A PDF of `size` bytes whose bulk is a stream no page uses, as head and tail around
// `size - head - tail` filler bytes: its cross-reference table is in place, so a reader
// opens it at once instead of searching the whole file.
std::pair<std::string, std::string> huge_pdf_parts(long long size) {
  std::string head = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (const char* object : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}) {
    offsets.push_back(head.size());
    head += std::to_string(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
  }
  offsets.push_back(head.size());
  // The stream's length and the table's position are written in decimal: a few rounds
  // until the filler fits.
  long long filler = size;
  std::string stream_head;
  std::string tail;
  for (int round = 0; round < 10; ++round) {
    stream_head = "4 0 obj\n<< /Length " + std::to_string(filler) + " >>\nstream\n";
    const std::size_t xref = head.size() + stream_head.size() + static_cast<std::size_t>(filler) + 18;
    tail = "\nendstream\nendobj\nxref\n0 5\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      tail += line;
    }
    tail += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const long long fitted =
        std::max(0LL, size - static_cast<long long>(head.size() + stream_head.size() + tail.size()));
    if (fitted == filler) break;
    filler = fitted;
  }
  head += stream_head;
  return {head, tail};
}

// A generated file as revision `revision` of the portal serves it.
qf::FileEntry revised(qf::FileEntry file, std::int64_t id, int revision) {
  if (revision <= 0) return file;
  const std::string mark = "Fassung " + std::to_string(revision + 1);
  if (id % 3 == 0) {
    if (!file.pdf_lines.empty() || file.pdf_blank) {
      file.pdf_blank = false;
      file.pdf_lines.push_back("Geänderte " + mark);
    } else {
      file.bytes += "\n" + mark + "\n";
    }
  }
  if (id % 7 == 0) file.filename = mark + " " + file.filename;
  return file;
}

std::string iso_now(double& epoch) {
  auto now = std::chrono::system_clock::now();
  epoch = std::chrono::duration<double>(now.time_since_epoch()).count();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string fault_key(std::string target) {
  if (target == "*") return target;
  if (target.empty() || target[0] != '/') target = std::string(PREFIX) + target;
  return target;
}

std::string not_found_page(const std::string& target) {
  return "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>SessionNet | Seite nicht "
         "gefunden</title></head><body><h1>Seite nicht gefunden</h1><p>Die angeforderte Seite " +
         qt::html_escape(target) + " existiert nicht.</p></body></html>";
}

std::string content_disposition(const qf::FileEntry& file) {
  std::string ascii;
  for (char32_t c : qt::to_u32(file.filename)) ascii.push_back(c < 0x80 && c != U'"' ? static_cast<char>(c) : '_');
  std::string encoded = qt::quote(file.filename, "");
  if (file.disposition == "plain") return "attachment; filename=\"" + file.filename + "\"";
  if (file.disposition == "utf8") return "attachment; filename*=UTF-8''" + encoded;
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Closes the connection of `req` without a byte of answer: the library answers every request it
// routes, so the socket is found by its two ends and shut. What the library then writes goes
// nowhere.
void close_without_answer(const httplib::Request& req) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const auto fd = qt::parse_int(entry.path().filename().string());
    if (!fd) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    const int socket = static_cast<int>(*fd);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET)
      continue;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (ntohs(peer.sin_port) == req.remote_port && ntohs(local.sin_port) == req.local_port) {
      shutdown(socket, SHUT_RDWR);
      return;
    }
  }
}

void usage() {
  std::cerr << "portal-fixture [--root DIR] [--generate N] [--start-year YYYY] [--port P]\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = std::string(QUORVIA_SOURCE_DIR) + "/tests/fixtures/portal";
  int generate = 0;
  int start_year = 2024;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--root") {
      root = value();
    } else if (arg == "--generate") {
      generate = std::stoi(value());
    } else if (arg == "--start-year") {
      start_year = std::stoi(value());
    } else if (arg == "--port") {
      port = std::stoi(value());
    } else {
      usage();
      return 2;
    }
  }

  // A connection shut by a fault must not end the stand-in when it is written to.
  std::signal(SIGPIPE, SIG_IGN);
  qf::Site site;
  try {
    if (!root.empty()) site.load_folder(root);
    if (generate > 0) site.generate(generate, start_year);
  } catch (const std::exception& e) {
    std::cerr << "portal-fixture: " << e.what() << "\n";
    return 1;
  }

  State state;
  httplib::Server server;
  // Headers and body go out in separate writes; without this every answer waits for a delayed ACK.
  server.set_tcp_nodelay(true);
  // The generated portal serves thousands of pages to one client; a new connection
  // every five requests would make the client's connect costs part of every benchmark.
  server.set_keep_alive_max_count(1000);
  // Pages go out gzip-compressed even when the client also accepts brotli: the library
  // compresses brotli at its highest level, which made the fixture, not the client under
  // test, the slowest part of every scrape. Clients still get a compressed answer to decode.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The library hands the request it owns as const; it is not a const object.
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    auto accepted = headers.find("Accept-Encoding");
    if (accepted != headers.end() && accepted->second.find("br") != std::string::npos) {
      std::string without_br;
      for (const auto& part : qt::split(accepted->second, ",")) {
        if (qt::strip(part) == "br") continue;
        if (!without_br.empty()) without_br += ", ";
        without_br += qt::strip(part);
      }
      accepted->second = without_br;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/__log", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string out;
    for (const auto& line : state.log) out += line + "\n";
    if (req.has_param("clear")) state.log.clear();
    res.set_content(out, "application/x-ndjson");
  });
  server.Get("/__reset", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.faults.clear();
    state.log.clear();
    state.removed.clear();
    ++state.releases;
    state.released.notify_all();
    res.set_content("ok\n", "text/plain");
  });
  server.Get("/__release", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.releases;
    state.released.notify_all();
    res.set_content("ok\n", "text/plain");
  });
  server.Get("/__remove", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.removed.insert(req.get_param_value("session"));
    res.set_content("ok\n", "text/plain");
  });
  server.Get("/__fault", [&](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("target")) {
      res.status = 400;
      res.set_content("target fehlt\n", "text/plain");
      return;
    }
    Fault fault;
    if (req.has_param("status")) fault.status = std::stoi(req.get_param_value("status"));
    if (req.has_param("times")) fault.times = std::stoi(req.get_param_value("times"));
    if (req.has_param("delay_ms")) fault.delay_ms = std::stoi(req.get_param_value("delay_ms"));
    fault.drop = req.has_param("drop");
    fault.close = req.has_param("close");
    fault.head405 = req.has_param("head405");
    fault.hold = req.has_param("hold");
    if (req.has_param("body")) fault.body = req.get_param_value("body");
    if (req.has_param("size")) fault.size = std::stoll(req.get_param_value("size"));
    if (req.has_param("type")) fault.type = req.get_param_value("type");
    if (req.has_param("prefix")) fault.prefix = req.get_param_value("prefix");
    if (req.has_param("after")) {
      fault.after = req.get_param_value("after");
      fault.armed = false;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.faults[fault_key(req.get_param_value("target"))] = fault;
    res.set_content("ok\n", "text/plain");
  });

  server.Get("/__revision", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.revision = req.has_param("value") ? std::stoi(req.get_param_value("value")) : 0;
    res.set_content("ok\n", "text/plain");
  });

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string target = req.target;
    Fault fault;
    bool faulty = false;
    std::uint64_t releases = 0;
    {
      double epoch = 0;
      nlohmann::json entry = {{"method", req.method},
                              {"url", target},
                              {"user_agent", req.get_header_value("User-Agent")},
                              {"time", iso_now(epoch)}};
      entry["t"] = epoch;
      std::lock_guard<std::mutex> lock(state.mutex);
      state.log.push_back(entry.dump());
      auto it = state.faults.find(target);
      if (it == state.faults.end()) it = state.faults.find(req.path);
      if (it == state.faults.end()) it = state.faults.find("*");
      if (it != state.faults.end() && it->second.armed &&
          (it->second.times < 0 || it->second.hits < it->second.times)) {
        if (!it->second.head405 || req.method == "HEAD") {
          ++it->second.hits;
          fault = it->second;
          faulty = true;
        }
      }
      for (auto& [key, waiting] : state.faults)
        if (!waiting.armed && target.find(waiting.after) != std::string::npos) waiting.armed = true;
      releases = state.releases;
    }
    if (faulty && fault.hold) {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.released.wait_for(lock, HOLD_LIMIT, [&] { return state.releases != releases; });
    }
    if (faulty) {
      if (fault.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
      if (fault.close) {
        close_without_answer(req);
        return;
      }
      if (fault.drop) {
        res.set_content_provider(4096, "text/html", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
      }
      if (fault.head405 && req.method == "HEAD") {
        res.status = 405;
        return;
      }
      const auto type_or = [&fault](const char* own) { return fault.type.empty() ? std::string(own) : fault.type; };
      // Binary content types keep the server from compressing these answers itself.
      if (fault.body == "maintenance") {
        // With a type other than HTML the notice comes as plain text.
        if (!fault.type.empty() && fault.type.find("html") == std::string::npos) {
          res.set_content("Wartungsarbeiten\nDas Ratsinformationssystem ist vorübergehend nicht erreichbar.\n",
                          fault.type);
          return;
        }
        res.set_content("<!DOCTYPE html><html><head><title>Wartung</title></head><body><h1>Wartungsarbeiten</h1>"
                        "<p>Das Ratsinformationssystem ist vorübergehend nicht erreichbar.</p></body></html>",
                        type_or("text/html; charset=UTF-8"));
        return;
      }
      if (fault.body == "garbage") {
        std::string noise;
        for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 256));
        res.set_content(noise, "text/html; charset=UTF-8");
        return;
      }
      if (fault.body == "html_error") {
        res.set_content("<html><body><h1>Fehler</h1><p>Die Datei ist nicht verfügbar.</p></body></html>",
                        type_or("text/html; charset=UTF-8"));
        return;
      }
      if (fault.body == "huge" || fault.body == "huge_pdf") {
        // Streamed, so that the stand-in never holds what it sends.
        std::pair<std::string, std::string> parts;
        if (fault.body == "huge_pdf") parts = huge_pdf_parts(fault.size);
        const auto size = static_cast<std::size_t>(fault.size);
        res.set_content_provider(
            size, type_or(fault.body == "huge" ? "application/octet-stream" : "application/pdf"),
            [parts, size, filler = std::string(1 << 16, 'x')](std::size_t offset, std::size_t length,
                                                              httplib::DataSink& sink) {
              const auto& [head, tail] = parts;
              if (offset < head.size()) return sink.write(head.data() + offset, std::min(length, head.size() - offset));
              const std::size_t tail_start = size - tail.size();
              if (offset >= tail_start) {
                return sink.write(tail.data() + (offset - tail_start), std::min(length, size - offset));
              }
              return sink.write(filler.data(), std::min({length, filler.size(), tail_start - offset}));
            });
        return;
      }
      if (fault.body == "gzip_bomb") {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzip_of_zeros(fault.prefix, fault.size), type_or("application/octet-stream"));
        return;
      }
      if (fault.body == "trickle") {
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return sink.write("<p", 2);
        });
        return;
      }
      if (fault.status > 0) {
        res.status = fault.status;
        if (fault.status == 429 || fault.status == 503) res.set_header("Retry-After", "60");
        res.set_content(not_found_page(target), "text/html; charset=UTF-8");
        return;
      }
    }

    if (req.path.rfind(PREFIX, 0) != 0) {
      res.status = 404;
      res.set_content(not_found_page(target), "text/html; charset=UTF-8");
      return;
    }
    std::string script = req.path.substr(std::string(PREFIX).size());
    std::size_t q = target.find('?');
    qt::QueryValues query = qt::parse_query(q == std::string::npos ? "" : target.substr(q + 1), true);

    if (qt::ascii_lower(script) == "getfile.php") {
      const std::string* id = qt::first_query_value(query, "id");
      auto number = id == nullptr ? std::nullopt : qt::parse_int(*id);
      const qf::FileEntry* stored = number ? site.file(*number) : nullptr;
      if (stored == nullptr) {
        res.status = 404;
        res.set_content(not_found_page(target), "text/html; charset=UTF-8");
        return;
      }
      int revision = 0;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        revision = state.revision;
      }
      qf::FileEntry file = revised(*stored, *number, revision);
      if (fault.body == "long_name") {
        std::string name;
        while (static_cast<long long>(qt::char_length(name)) + 4 < fault.size) name += "Ä";
        file.filename = name + ".pdf";
      }
      if (file.disposition != "none") res.set_header("Content-Disposition", content_disposition(file));
      res.set_content(file.materialise(), file.content_type.c_str());
      return;
    }

    const std::string stem = qf::page_stem(script, query);
    std::set<std::string> removed;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      removed = state.removed;
    }
    for (const std::string& id : removed) {
      if (stem == "si0057_" + id || stem == "to0045_" + id) {
        res.status = 404;
        res.set_content(not_found_page(target), "text/html; charset=UTF-8");
        return;
      }
    }
    const qf::Page* page = site.page(stem);
    if (page == nullptr && stem.rfind("si0040_", 0) == 0) {
      // The portal answers a month without sessions with an empty calendar, not an error.
      res.set_content(
          "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>SessionNet | "
          "Sitzungskalender</title></head>\n<body><div id=\"wrapper\" class=\"smclayout smc_page_si0040_layout\">"
          "<h1 class=\"smc_h1\">Sitzungskalender</h1>\n"
          "<table class=\"table smc-table smccalendar\"><tbody></tbody></table>\n"
          "<p class=\"smc-no-data\">Keine Sitzungen gefunden.</p></div></body></html>\n",
          "text/html; charset=UTF-8");
      return;
    }
    if (page == nullptr) {
      res.status = 404;
      res.set_content(not_found_page(target), "text/html; charset=UTF-8");
      return;
    }
    res.status = page->status;
    res.set_content(stem.rfind("si0040", 0) == 0 ? without_sessions(page->body, removed) : page->body,
                    page->content_type.c_str());
  });

  int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "portal-fixture: kein Port frei\n";
    return 1;
  }
  std::cout << bound << std::endl;
  std::cerr << "portal-fixture: " << site.page_count() << " Seiten, " << site.file_count() << " Dateien auf Port "
            << bound << "\n";
  server.listen_after_bind();
  return 0;
}
