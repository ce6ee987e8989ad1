// The page's state in one object, and the views drawn from it.
//
// `createStore(initial)` gives { state, view, redraw, flush }:
// - `state` reads and writes like a plain object, with any field, also one it did not have
//   at first. A write that gives a field another value marks every view that read that field
//   as due; a write of an equal value changes nothing. Values are compared by their content
//   when they are plain data (plain objects, arrays, Maps, Sets), otherwise with Object.is.
//   A value is replaced, never changed in place: the store cannot see inside it.
// - `view(draw)` draws at once and notes which fields of the state `draw` read; after any of
//   them changes, `draw` runs again, once, at the end of the turn (a microtask), however many
//   writes there were. It notes the fields afresh on each run.
// - `redraw(...views)` marks views (every view when none is named) as due without a change,
//   for what they read from outside the state: the clock, the language.
// - `flush()` draws what is due now, for code that needs the new page at once (to move the
//   keyboard focus into it). The redraw at the end of the turn then finds nothing to do.

// True when `a` and `b` hold the same data.
export function sameValue(a, b) {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (a instanceof Map || b instanceof Map) {
    if (!(a instanceof Map && b instanceof Map) || a.size !== b.size) return false;
    for (const [key, value] of a) {
      if (!b.has(key) || !sameValue(value, b.get(key))) return false;
    }
    return true;
  }
  if (a instanceof Set || b instanceof Set) {
    if (!(a instanceof Set && b instanceof Set) || a.size !== b.size) return false;
    for (const value of a) {
      if (!b.has(value)) return false;
    }
    return true;
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!(Array.isArray(a) && Array.isArray(b)) || a.length !== b.length) return false;
    return a.every((value, i) => sameValue(value, b[i]));
  }
  if (!isPlain(a) || !isPlain(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]));
}

function isPlain(value) {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// Read by a view that lists the fields (Object.keys, a spread): due when one comes or goes.
const KEYS = Symbol('the fields');
// Redraws of one view in one flush past which it is taken to change what it reads itself.
const MAX_RUNS = 100;

export function createStore(initial = {}, { schedule = queueMicrotask } = {}) {
  const fields = { ...initial };
  const views = []; // { draw, reads: the fields it read last }, in the order they were made
  const due = new Set();
  let reading = null; // the field names the draw under way has read, and KEYS
  let scheduled = false;

  function scheduleFlush() {
    if (scheduled) return;
    scheduled = true;
    schedule(() => {
      scheduled = false;
      flush();
    });
  }

  function markDue(made) {
    due.add(made);
    scheduleFlush();
  }

  function changed(key) {
    for (const made of views) {
      if (made.reads.has(key)) markDue(made);
    }
  }

  const state = new Proxy(fields, {
    get(target, key, receiver) {
      if (reading !== null && typeof key === 'string') reading.add(key);
      return Reflect.get(target, key, receiver);
    },
    has(target, key) {
      if (reading !== null && typeof key === 'string') reading.add(key);
      return Reflect.has(target, key);
    },
    ownKeys(target) {
      if (reading !== null) reading.add(KEYS);
      return Reflect.ownKeys(target);
    },
    set(target, key, value) {
      const known = Object.hasOwn(target, key);
      const same = known && sameValue(target[key], value);
      target[key] = value;
      if (!same) changed(key);
      if (!known) changed(KEYS);
      return true;
    },
    deleteProperty(target, key) {
      if (!Object.hasOwn(target, key)) return true;
      delete target[key];
      changed(key);
      changed(KEYS);
      return true;
    },
  });

  function run(made) {
    const reads = new Set();
    const outer = reading;
    reading = reads;
    try {
      made.draw();
    } finally {
      reading = outer;
      made.reads = reads;
    }
  }

  function flush() {
    // A draw that writes to the state may make a view due again: it is drawn in this
    // flush too, after the others.
    const runs = new Map();
    try {
      while (due.size > 0) {
        const [made] = due;
        due.delete(made);
        runs.set(made, (runs.get(made) ?? 0) + 1);
        if (runs.get(made) > MAX_RUNS) throw new Error('a view keeps changing what it reads');
        run(made);
      }
    } finally {
      // After a draw that threw, the views still due are drawn at the end of the turn.
      if (due.size > 0) scheduleFlush();
    }
  }

  function view(draw) {
    const made = { draw, reads: new Set() };
    views.push(made);
    run(made);
    return made;
  }

  function redraw(...which) {
    for (const made of which.length === 0 ? views : which) markDue(made);
  }

  return { state, view, redraw, flush };
}
