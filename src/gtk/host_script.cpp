// The page's side of the bridge: `window.__KESTROVA_HOST__`, defined before any script of the
// page runs. Commands travel through the script-message handler "kestrova", whose promise resolves
// with the reply; events and drag reports come back through functions that only the core calls.
// `__KESTROVA_WAITING__()` tells how many commands still wait for their reply: the page process's
// memory module reads it, since a page waiting for an answer (a dropped folder's inspection) is
// about to work on it, however quiet its thread is meanwhile.
#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "gtk/glue.h"

namespace kestrova {

const char* host_script() {
  return R"JS((function () {
  'use strict';
  if (window.__KESTROVA_HOST__) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kestrova;
  const listeners = new Map();
  const dragHandlers = new Set();
  let waiting = 0;

  // Replies and event payloads come as JSON text; text that is not JSON becomes undefined.
  function parseJsonText(text) {
    if (typeof text !== 'string') return undefined;
    try {
      return JSON.parse(text);
    } catch (error) {
      return undefined;
    }
  }

  function invoke(cmd, args) {
    if (!channel) return Promise.reject(new Error('the host bridge is not available'));
    try {
      // The arguments go as JSON text too: a string crosses in one piece, where an object is
      // copied value by value on the page's thread (a job of 2,000 files: 0.1 to 0.2 s).
      const argsJson = JSON.stringify(args === undefined ? null : args);
      const reply = Promise.resolve(channel.postMessage({cmd: String(cmd), argsJson: argsJson === undefined ? 'null' : argsJson}));
      waiting += 1;
      const answered = function () { waiting -= 1; };
      reply.then(answered, answered);
      return reply.then(parseJsonText);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Every registration gets its own entry, so the same handler added twice is called twice and
  // each remover takes away exactly its own registration.
  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject(new TypeError('handler is not a function'));
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = {handler};
    entries.add(entry);
    return Promise.resolve(function remove() { entries.delete(entry); });
  }

  function onDragDrop(handler) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('handler is not a function'));
    const entry = {handler};
    dragHandlers.add(entry);
    return Promise.resolve(function remove() { dragHandlers.delete(entry); });
  }

  // A handler that throws must not keep the others from hearing the event.
  function deliver(entries, value) {
    for (const entry of Array.from(entries)) {
      try {
        entry.handler(value);
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    }
  }

  // The payload comes as JSON text: JSON.parse reads a large answer (the results of a job of
  // thousands of files) many times faster than the engine compiles the same object literal.
  function dispatchEvent(name, payloadText) {
    const entries = listeners.get(name);
    if (entries) deliver(entries, parseJsonText(payloadText));
  }

  function dispatchDrag(report) {
    deliver(dragHandlers, report);
  }

  const hidden = {enumerable: false, configurable: false, writable: false};
  Object.defineProperty(window, '__KESTROVA_HOST__',
      Object.assign({value: Object.freeze({invoke, listen, onDragDrop})}, hidden));
  Object.defineProperty(window, '__KESTROVA_EVENT__', Object.assign({value: dispatchEvent}, hidden));
  Object.defineProperty(window, '__KESTROVA_DRAG__', Object.assign({value: dispatchDrag}, hidden));
  Object.defineProperty(window, '__KESTROVA_WAITING__', Object.assign({value: function () { return waiting; }}, hidden));
})();
)JS";
}

namespace {

// JSON is a JavaScript expression; U+2028 and U+2029 are escaped anyway so that the text stays
// one line whatever engine reads it.
std::string js_literal(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace

std::string event_dispatch_script(std::string_view name, std::string_view payload_json) {
  const std::string quoted = compact_json(nlohmann::json(std::string(name)));
  // The payload travels as a string literal holding its JSON text (see dispatchEvent).
  const std::string payload = js_literal(compact_json(
      nlohmann::json(payload_json.empty() ? std::string("null") : std::string(payload_json))));
  return "window.__KESTROVA_EVENT__&&window.__KESTROVA_EVENT__(" + quoted + "," + payload + ");";
}

std::string drag_dispatch_script(std::string_view report_json) {
  return "window.__KESTROVA_DRAG__&&window.__KESTROVA_DRAG__(" + js_literal(report_json) + ");";
}

}  // namespace kestrova
