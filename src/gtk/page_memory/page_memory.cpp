// Loaded by WebKit into the page's process. When the page is drawn in software it runs on the C
// library's allocator, and WebKit then leaves its own memory monitor off: what the page lets go of
// (rows scrolled past, thumbnails, a cleared list) stays in the process, part of it waiting for a
// full script collection, part of it free pages that the allocator keeps between live blocks and
// never hands back by itself. This does the monitor's work: a release runs a full script
// collection, then returns the allocator's free pages to the system twice, a poll apart, while the
// collection's sweep frees the page's elements. It comes when the process has grown by a step
// since the last one and the page rests, and after the page says it let go of much (its list
// cleared).
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <webkit2/webkit-web-extension.h>

#include <atomic>
#include <cstdio>

namespace {

constexpr guint kPollSeconds = 5;
// Growth that brings a release: more than a screenful of new rows or a job's events add, well
// below what scrolling through a few thousand thumbnails leaves behind.
constexpr long kStepKb = 64 * 1024;
constexpr int kTrimsPerRelease = 2;
// The page's thread is at rest when it used less than this in a poll: a release (a full
// collection, trims that hold the allocator's lock) then stalls nothing that is seen. While a job
// runs or the list moves, growth waits until the page rests.
constexpr long kRestingUs = 100 * 1000;
// The function the page calls when it has let go of much.
constexpr const char* kHintName = "__KESTROVA_RELEASE_MEMORY__";

struct Monitor {
  WebKitFrame* frame = nullptr;  // the page's main frame
  long floor_kb = -1;            // taken again at the poll after a release's last trim
  bool asked = false;
  int trims_left = 0;
  long cpu_us = 0;  // the page's thread's time at the last poll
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

// Trimming walks every free block and holds the heap's lock meanwhile (tens of milliseconds on a
// large heap): off the page's thread, which then waits only if it allocates in that time.
gpointer trim(gpointer data) {
  malloc_trim(0);
  static_cast<Monitor*>(data)->trimming = false;
  return nullptr;
}

gboolean poll(gpointer data) {
  auto& monitor = *static_cast<Monitor*>(data);
  const long cpu = thread_cpu_us();
  const bool resting = cpu - monitor.cpu_us < kRestingUs;
  monitor.cpu_us = cpu;
  if (monitor.trimming) return G_SOURCE_CONTINUE;
  const long now = anonymous_kb();
  if (now < 0) return G_SOURCE_CONTINUE;
  if (monitor.trims_left > 0) {
    if (!resting) return G_SOURCE_CONTINUE;
    --monitor.trims_left;
    monitor.trimming = true;
    g_thread_unref(g_thread_new("page-memory", trim, &monitor));
    if (monitor.trims_left == 0) monitor.floor_kb = -1;
    return G_SOURCE_CONTINUE;
  }
  if (monitor.floor_kb < 0 || now < monitor.floor_kb) monitor.floor_kb = now;
  if (monitor.asked || (resting && now > monitor.floor_kb + kStepKb)) {
    // After a clear the page is idle and all it showed is garbage: WebKit's whole release, which
    // trims on this thread. While the page grows, the collection alone, trimmed off this thread.
    if (!(monitor.asked && release_as_webkit_does())) collect_scripts(monitor.frame);
    monitor.asked = false;
    monitor.trims_left = kTrimsPerRelease;
  }
  return G_SOURCE_CONTINUE;
}

void on_hint(gpointer data) {
  static_cast<Monitor*>(data)->asked = true;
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
  monitor->floor_kb = anonymous_kb();
  monitor->cpu_us = thread_cpu_us();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), monitor);
  g_timeout_add_seconds(kPollSeconds, poll, monitor);
}
