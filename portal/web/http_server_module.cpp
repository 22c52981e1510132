// The HTTP side of the local servers on cpp-httplib, as a module of its own: cpp-httplib
// brings OpenSSL and Brotli with it, whose loading and start-up were most of the time every
// other command (a search, a status, a help text) spent before doing anything. Every
// connection gets a thread of its own, which only reads requests and writes answers (the
// program bounds the work it runs at once); each request goes to the program through the
// interface of http_server_module.h, before the library's own routing, which is never used.
// At the end of serving, accepting stops, the program ends its running work, and every
// connection thread is waited for; kept connections idle at that moment end within their
// one-second idle time-out.
#include "portal/web/http_server_module.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "portal/web/thread_per_connection.h"

namespace {

const char* header_of(const QuorviaHttpRequest* request, const char* name) {
  const auto& req = *static_cast<const httplib::Request*>(request->native);
  const auto found = req.headers.find(name);
  return found == req.headers.end() ? nullptr : found->second.c_str();
}

// The request as the program sees it; the strings live as long as this record.
struct RequestView {
  std::string host;
  QuorviaHttpRequest request;

  RequestView(const httplib::Request& req, std::string_view body)
      : host(req.get_header_value("Host")) {
    request = {req.method.c_str(), req.path.c_str(), req.path.size(), req.target.c_str(), req.version.c_str(),
               host.c_str(),       req.remote_addr.c_str(), header_of, &req, body.data(), body.size()};
  }
};

void send_answer(void* response, const QuorviaHttpAnswer* answer) {
  auto& res = *static_cast<httplib::Response*>(response);
  res.status = answer->status;
  if (answer->content_disposition && *answer->content_disposition)
    res.set_header("Content-Disposition", answer->content_disposition);
  if (answer->cache_control && *answer->cache_control) res.set_header("Cache-Control", answer->cache_control);
  res.set_content(answer->body, answer->body_size, answer->content_type);
}

void hand_over(const QuorviaHttpServer* program, const httplib::Request& req, httplib::Response& res,
               std::string_view body) {
  RequestView view(req, body);
  program->handle(program->context, &view.request, send_answer, &res);
}

// The library's server with the listen queue the system usually grants (SOMAXCONN): the
// library's build listens with a queue of five, so a crowd of clients connecting at once
// would see connections dropped and retried by the client a second or more later.
// (CPPHTTPLIB_LISTEN_BACKLOG cannot help: the library is a compiled one.)
class Server : public httplib::Server {
 public:
  bool widen_listen_queue() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int quorvia_http_serve(const char* host, int port,
                                                                         const QuorviaHttpServer* program) {
  try {
    Server server;
    server.new_task_queue = [] { return new quorvia::portal::ThreadPerConnection(); };
    // A client that goes quiet, or stops in the middle of a request, is let go after a second
    // and holds nothing but its thread. The library looks at the end of serving only between
    // two requests of a connection, so these time-outs also bound how long the end waits for
    // connections that sit idle (clients on this machine send a request at once).
    server.set_keep_alive_max_count(program->keep_alive ? 1000 : 1);
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(1, 0);
    server.set_write_timeout(5, 0);
    // The library writes an answer's head and body separately; with Nagle's rule the body
    // would wait for the client's delayed acknowledgement of the head (about 40 ms on Linux)
    // on every request of a kept connection.
    server.set_tcp_nodelay(true);
    // Address reuse, so a restart binds at once; not port sharing, so a second server on a
    // port in use fails instead of splitting the connections with the first.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const bool read_bodies = program->max_body > 0;
    server.set_pre_routing_handler([program, read_bodies](const httplib::Request& req, httplib::Response& res) {
      if (read_bodies && req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
      hand_over(program, req, res, {});
      return httplib::Server::HandlerResponse::Handled;
    });
    if (read_bodies) {
      server.Post(".*", [program](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
        // Longer bodies are cut, not refused by size: the program decides what a cut one means.
        const std::size_t limit = program->max_body;
        std::string body;
        reader([&body, limit](const char* data, std::size_t length) {
          if (body.size() < limit) body.append(data, std::min(length, limit - body.size()));
          return true;
        });
        hand_over(program, req, res, body);
      });
    }
    server.set_logger([program](const httplib::Request& req, const httplib::Response& res) {
      RequestView view(req, {});
      program->log(program->context, &view.request, res.status, res.body.size());
    });
    const int bound = port > 0 ? (server.bind_to_port(host, port) ? port : -1) : server.bind_to_any_port(host);
    if (bound <= 0) return 1;
    if (!server.widen_listen_queue()) return 2;
    program->listening(program->context, bound);

    std::atomic<bool> finished{false};
    std::thread watcher([&] {
      while (!finished.load()) {
        // stop() does nothing before the listening loop runs; a stop request that
        // arrives that early waits here until the loop has started.
        if (program->stop_requested(program->context) && server.is_running()) {
          server.stop();
          if (program->stopping) program->stopping(program->context);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    server.listen_after_bind();
    finished.store(true);
    watcher.join();
    return 0;
  } catch (...) {
    return 2;
  }
}
