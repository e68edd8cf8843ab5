// Loaded by WebKit into the page's process. When the page is drawn in software it runs on the C
// library's allocator, and WebKit then leaves its own memory monitor off: what the page lets go of
// (rows scrolled past, thumbnails, a cleared list) stays in the process, part of it waiting for a
// full script collection, part of it free pages that the allocator keeps between live blocks and
// never hands back by itself. This does the monitor's work: a release runs a full script
// collection, then returns the allocator's free pages to the system twice, a poll apart, while the
// collection's sweep frees the page's elements. It comes when the process has grown by a step
// since the last one, and after the page says it let go of much (its list cleared), when WebKit's
// own release follows for its caches and compiled code.
//
// None of it may freeze the page. Each step runs where it can: the collection and WebKit's release
// touch the page's objects and run on the page's thread, so they wait until the page rests; a
// trim needs no thread in particular and runs on one of its own, and it too starts only while the
// page rests, because it holds the allocator's lock while it walks the heap, which a working page
// would wait for. The page rests only while nothing it asked for is on its way: the host script
// in the page counts its commands still waiting for their reply; and, while its window is shown,
// only while its thread gets a processor when it asks for one: on a machine whose processors are
// all taken, a step stretches many times over, and the kernel's count of the time the thread
// waited to be run says so. When each step comes is decided in release_schedule.h, where it runs
// in release_steps.h.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <webkit2/webkit-web-extension.h>

#include "release_schedule.h"
#include "release_steps.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr guint kPollMs = 1000;
// The function the page calls when it has let go of much.
constexpr const char* kHintName = "__KESTROVA_RELEASE_MEMORY__";
// The host script's count of the page's commands that still wait for their reply.
constexpr const char* kWaitingName = "__KESTROVA_WAITING__";

struct Monitor {
  WebKitFrame* frame = nullptr;  // the page's main frame
  kestrova::ReleaseSchedule schedule;
  long cpu_us = 0;      // the page's thread's time at the last poll, after this module's own work
  long waited_us = -1;  // its time waiting for a processor then; -1 when it could not be read
  std::atomic<bool> trimming{false};
};

// Anonymous memory in use (the allocator's heap and the engine's own mappings), without the
// shared libraries: what the page's contents cost.
long anonymous_kb() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

using Collect = void (*)(JSContextRef);

// A full collection at once. The engine's documented request (JSGarbageCollect) only brings the
// next collection nearer, and with nothing allocating none comes: a cleared page kept its garbage
// for minutes. The library exports a synchronous one for its own debugging; a build without it
// gets the documented request.
Collect full_collection() {
  static const Collect found =
      reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return found ? found : JSGarbageCollect;
}

// WebKit's own release under memory pressure: a full collection, its caches and code, the
// document's resources no element shows any more, the allocator's free pages. Found by the name
// its library exports it under, which spells the arguments; without it, the parts above.
using Handler = void* (*)();
using Release = void (*)(void* handler, bool critical, bool synchronous);

bool release_as_webkit_does() {
  static const auto handler =
      reinterpret_cast<Handler>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<Release>(
      dlsym(RTLD_DEFAULT,
            "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (!handler || !release) return false;
  release(handler(), true, true);
  return true;
}

void collect_scripts(WebKitFrame* frame) {
  if (!frame) return;
  // Only the C interface takes a collection request; the newer JSCContext has none.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!context) return;
  full_collection()(context);
}

// CPU time of the calling thread, the page's.
long thread_cpu_us() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// Time the calling thread, the page's, was runnable but not run, as the scheduler counts it; -1
// when the kernel keeps no such count.
long thread_waited_us() {
  FILE* stat = std::fopen("/proc/thread-self/schedstat", "r");
  if (!stat) return -1;
  unsigned long long ran_ns = 0;
  unsigned long long waited_ns = 0;
  const bool read = std::fscanf(stat, "%llu %llu", &ran_ns, &waited_ns) == 2;
  std::fclose(stat);
  return read ? static_cast<long>(waited_ns / 1000) : -1;
}

// Runs `work` and says how long it took, for the page bench and for whoever looks.
template <typename Work>
void timed(const char* what, Work&& work) {
  const gint64 started = g_get_monotonic_time();
  work();
  g_debug("%s: %" G_GINT64_FORMAT " ms", what, (g_get_monotonic_time() - started) / 1000);
}

struct PageState {
  bool request_waiting = false;  // a command of the page still waits for its reply
  bool hidden = false;           // the page's window is not shown
};

// What the page says of itself, asked in its own world.
PageState page_state(WebKitFrame* frame) {
  PageState state;
  if (!frame) return state;
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  g_autoptr(JSCValue) hidden = jsc_context_evaluate(context, "document.hidden", -1);
  state.hidden = jsc_value_is_boolean(hidden) && jsc_value_to_boolean(hidden);
  g_autoptr(JSCValue) count = jsc_context_get_value(context, kWaitingName);
  if (!jsc_value_is_function(count)) return state;
  g_autoptr(JSCValue) waiting = jsc_value_function_call(count, G_TYPE_NONE);
  state.request_waiting = jsc_value_is_number(waiting) && jsc_value_to_double(waiting) > 0;
  return state;
}

void run(Monitor& monitor, kestrova::ReleaseStep step) {
  WebKitFrame* frame = monitor.frame;
  const kestrova::ReleaseActions actions{
      [frame] { timed("collection on the page's thread", [frame] { collect_scripts(frame); }); },
      [] {
        // Without WebKit's release the collection and the trims before it have done what they can.
        const gint64 started = g_get_monotonic_time();
        if (!release_as_webkit_does()) return;
        g_debug("WebKit's release on the page's thread: %" G_GINT64_FORMAT " ms",
                (g_get_monotonic_time() - started) / 1000);
      },
      [] { timed("trim", [] { malloc_trim(0); }); },
  };
  kestrova::run_release_step(step, actions, monitor.trimming);
}

gboolean poll(gpointer data) {
  auto& monitor = *static_cast<Monitor*>(data);
  const PageState page = page_state(monitor.frame);
  const long cpu = thread_cpu_us();
  const long waited = thread_waited_us();
  const kestrova::PollReading reading{
      cpu - monitor.cpu_us,
      anonymous_kb(),
      monitor.trimming,
      page.request_waiting,
      waited >= 0 && monitor.waited_us >= 0 ? waited - monitor.waited_us : -1,
      page.hidden,
  };
  const kestrova::ReleaseStep step = kestrova::next_release_step(monitor.schedule, reading);
  if (step != kestrova::ReleaseStep::kNone) run(monitor, step);
  // This module's own time on the page's thread, and its waits, are no sign of the page working
  // or of the machine's load.
  monitor.cpu_us = step == kestrova::ReleaseStep::kNone ? cpu : thread_cpu_us();
  monitor.waited_us = step == kestrova::ReleaseStep::kNone ? waited : thread_waited_us();
  return G_SOURCE_CONTINUE;
}

void on_hint(gpointer data) {
  static_cast<Monitor*>(data)->schedule.asked = true;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto& monitor = *static_cast<Monitor*>(data);
  if (monitor.frame != frame) {
    if (monitor.frame) {
      g_object_remove_weak_pointer(G_OBJECT(monitor.frame),
                                   reinterpret_cast<gpointer*>(&monitor.frame));
    }
    monitor.frame = frame;
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&monitor.frame));
  }
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) hint = jsc_value_new_function(context, kHintName, G_CALLBACK(on_hint), data,
                                                    nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(context, kHintName, hint);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // Lives as long as the process.
  auto* monitor = new Monitor;
  monitor->schedule.floor_kb = anonymous_kb();
  monitor->cpu_us = thread_cpu_us();
  monitor->waited_us = thread_waited_us();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), monitor);
  g_timeout_add(kPollMs, poll, monitor);
}
