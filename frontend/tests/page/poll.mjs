// Waiting for a state, never for an amount of time: `check` runs again and again until it
// passes (returns without throwing) or the deadline has gone, and then its last failure is the
// test's. The deadline is generous: on a machine busy with builds a page may need seconds for
// what takes it milliseconds on a quiet one.
export const STATE_DEADLINE_MS = 30_000;

export async function until(check, { timeout = STATE_DEADLINE_MS, every = 50 } = {}) {
  const deadline = performance.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (performance.now() >= deadline) throw error;
    }
    await new Promise((next) => setTimeout(next, every));
  }
}
