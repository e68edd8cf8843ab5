#pragma once

namespace kestrova {

// The nice value a batch worker runs at. A batch fills every core; at the same priority its
// workers keep the window's own threads waiting for a processor, and the page stalls while it
// draws progress. One step lower they still take every cycle that nothing else wants.
inline constexpr int kBackgroundNice = 10;

// Lowers the calling thread (and the threads it starts later) to kBackgroundNice; a thread
// already lower stays where it is. Where the system refuses, the thread runs on as it was.
void lower_this_thread_to_background();

}  // namespace kestrova
