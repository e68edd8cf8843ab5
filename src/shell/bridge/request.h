// What travels over the bridge between the page and the core: one command request, and the one
// reply it receives.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrova {

// Where a request came from, as the platform layer observed it. The dispatcher answers only the
// application's own page: the main frame of the window, loaded from "kestrova://localhost".
struct CallerOrigin {
  std::string url;          // the address of the document that sent the request
  bool main_frame = false;  // false for sub-frames and anything the platform cannot attribute
};

struct CommandRequest {
  std::string command;  // e.g. "job_start"; compared exactly
  nlohmann::json args;  // normally an object of named arguments; anything else: all absent
  CallerOrigin origin;
};

// One reply: the command's result as compact JSON text, or a rejection with an error text (the
// page's promise rejects).
struct CommandReply {
  bool ok = false;
  std::string body;  // JSON text when ok, the error text otherwise

  static CommandReply value(std::string json) { return {true, std::move(json)}; }
  static CommandReply rejection(std::string error) { return {false, std::move(error)}; }
};

// Called exactly once per request, from whatever thread produced the answer (the main thread for
// synchronous commands, a pool thread for tasks). The platform layer marshals it to the page.
using ReplyFn = std::function<void(CommandReply)>;

}  // namespace kestrova
