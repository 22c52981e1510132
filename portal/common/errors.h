// The three failure kinds of the portal core and everything built on it.
// User errors carry the German sentence shown to the user; the format refusal
// is its own type so callers can tell it apart; ExitRequest ends a program
// from deep inside a library with a given exit code (stack unwinds, so locks
// and logs are released on the way out).
#pragma once

#include <stdexcept>
#include <string>

namespace quorvia {

// Invalid input or a state that must not start: the message is the German text.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database file has a newer format than this program writes.
class DatabaseFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown to end the program with `code`; `message` (German) goes to standard error when not empty.
class ExitRequest : public std::runtime_error {
 public:
  explicit ExitRequest(int code, const std::string& message = {})
      : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace quorvia
