// Counts React commits and the renders of each list row, through the hook that React offers
// to developer tools (it calls it in production builds as well). Injected before the page's
// script; tests read window.__renders.
(() => {
  const PERFORMED_WORK = 1; // the fiber flag React sets on a component that rendered
  const probe = { commits: 0, rows: new Map(), reset() { this.commits = 0; this.rows.clear(); } };
  let previous = new Map(); // row id -> the row component's fiber at the last commit

  function rowsOf(fiber, found) {
    for (let node = fiber; node; node = node.sibling) {
      const props = node.memoizedProps;
      if (typeof node.type === 'string' && props && props['data-id'] !== undefined && String(props.className).split(' ').includes('row')) {
        found.set(props['data-id'], node.return);
      } else if (node.child) {
        rowsOf(node.child, found);
      }
    }
    return found;
  }

  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    inject: () => 1,
    onScheduleFiberRoot() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      probe.commits += 1;
      const current = rowsOf(root.current, new Map());
      for (const [id, fiber] of current) {
        const before = previous.get(id);
        // A component the render did not visit keeps its fiber; one it visited got the other
        // of its two fibers, marked when the component ran rather than being skipped.
        const rendered = before === undefined || (fiber !== before && (fiber.flags & PERFORMED_WORK) !== 0);
        if (rendered) probe.rows.set(id, (probe.rows.get(id) || 0) + 1);
      }
      previous = current;
    },
  };
  window.__renders = probe;
})();
