// The plain C interface between the local servers (the web server and the scan manager's
// internal report server) and their HTTP module: the program routes and answers requests, the
// module (the only code that maps the HTTP library and the TLS and compression libraries it
// pulls in) accepts connections, hands each request over and sends the answer back. Only the
// commands that serve open the module, so no other command pays for loading them.
#pragma once

#include <cstddef>

extern "C" {

struct QuorviaHttpRequest {
  const char* method;
  const char* path;     // decoded path, without the query; may hold NUL bytes (%00)
  std::size_t path_size;
  const char* target;   // the request target as sent, with the query
  const char* version;  // "HTTP/1.1"
  const char* host;     // the Host header, or empty
  const char* remote_addr;
  // A header's value, or NULL when the request has none; valid during `handle` only.
  const char* (*header)(const QuorviaHttpRequest* request, const char* name);
  const void* native;   // the module's own request, for `header`
  const char* body;     // a POST's body, cut at the server's `max_body`; else empty
  std::size_t body_size;
};

struct QuorviaHttpAnswer {
  int status;
  const char* content_type;
  const char* content_disposition;  // empty for none
  const char* cache_control;        // empty for none
  const char* body;
  std::size_t body_size;
};

// Writes an answer into the response the module is building; called once by `handle`.
typedef void (*QuorviaHttpSend)(void* response, const QuorviaHttpAnswer* answer);

struct QuorviaHttpServer {
  void* context;
  // Answers one request (any thread): calls `send` with the answer.
  void (*handle)(void* context, const QuorviaHttpRequest* request, QuorviaHttpSend send, void* response);
  // One line of the request log per answer sent.
  void (*log)(void* context, const QuorviaHttpRequest* request, int status, std::size_t body_size);
  // Called once the address is bound (with the port bound), before the first connection is
  // accepted.
  void (*listening)(void* context, int port);
  // Nonzero once the server is to stop (asked about every 100 ms).
  int (*stop_requested)(void* context);
  // Called once when serving ends, after the last connection was accepted and before the
  // end waits for the connections in flight: the program ends the work its requests still
  // run, so that the wait is short. May be null.
  void (*stopping)(void* context);
  // Nonzero: a client keeps its connection for many requests; zero: one request each.
  int keep_alive;
  // POST bodies are read up to this many bytes (the rest is dropped) and handed over with the
  // request; 0 leaves them unread.
  std::size_t max_body;
};

// Binds `host`:`port` (0: any free port) and serves until `stop_requested`. Returns 0 after
// serving, 1 when the address could not be bound, 2 when the server could not be set up. It
// returns only after every connection thread has ended, so whatever `context` points to may
// be freed then; at the end, connections waiting for a client's next request (or for the
// rest of one) are cut, and a request being answered is answered first.
typedef int (*QuorviaHttpServe)(const char* host, int port, const QuorviaHttpServer* server);

}  // extern "C"
