// The HTTP side of the local web server on cpp-httplib, as a module of its own: cpp-httplib
// brings OpenSSL and Brotli with it, whose loading and start-up were most of the time every
// other command (a search, a status) spent before doing anything. Every connection gets a
// thread of its own, which only reads requests and writes answers (the program bounds the
// queries it runs at once); each request goes to the program through the interface of
// http_server_module.h, before the library's own routing, which is never used.
#include "portal/web/http_server_module.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "portal/web/thread_per_connection.h"

namespace {

// The request as the program sees it; the strings live as long as this record.
struct RequestView {
  std::string host;
  QuorviaHttpRequest request;

  explicit RequestView(const httplib::Request& req) : host(req.get_header_value("Host")) {
    request = {req.method.c_str(), req.path.c_str(), req.path.size(), req.target.c_str(), req.version.c_str(),
               host.c_str()};
  }
};

void send_answer(void* response, const QuorviaHttpAnswer* answer) {
  auto& res = *static_cast<httplib::Response*>(response);
  res.status = answer->status;
  if (answer->content_disposition && *answer->content_disposition)
    res.set_header("Content-Disposition", answer->content_disposition);
  res.set_content(answer->body, answer->body_size, answer->content_type);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int quorvia_http_serve(const char* host, int port,
                                                                         const QuorviaHttpServer* program) {
  try {
    httplib::Server server;
    // Shutdown waits a little for requests in flight.
    server.new_task_queue = [] { return new quorvia::portal::ThreadPerConnection(std::chrono::seconds(5)); };
    // Clients keep their connection for many requests; one that goes quiet, or stops in the
    // middle of a request, is let go after a few seconds and holds nothing but its thread.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    // The library writes an answer's head and body separately; with Nagle's rule the body
    // would wait for the client's delayed acknowledgement of the head (about 40 ms on Linux)
    // on every request of a kept connection.
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler([program](const httplib::Request& req, httplib::Response& res) {
      RequestView view(req);
      program->handle(program->context, &view.request, send_answer, &res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server.set_logger([program](const httplib::Request& req, const httplib::Response& res) {
      RequestView view(req);
      program->log(program->context, &view.request, res.status, res.body.size());
    });
    if (!server.bind_to_port(host, port)) return 1;
    program->listening(program->context);

    std::atomic<bool> finished{false};
    std::thread watcher([&] {
      while (!finished.load()) {
        // stop() does nothing before the listening loop runs; a stop request that
        // arrives that early waits here until the loop has started.
        if (program->stop_requested(program->context) && server.is_running()) {
          server.stop();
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
