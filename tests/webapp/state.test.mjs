import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore, sameValue } from '../../webapp/js/state.js';

// The end of the turn: the microtasks queued so far, the store's redraws among them, have run.
const endOfTurn = () => new Promise((resolve) => setImmediate(resolve));

// A store with one view that reads every field named in `reads`, counting its draws.
function counted(initial, reads = Object.keys(initial)) {
  const store = createStore(initial);
  const seen = [];
  store.view(() => {
    seen.push(reads.map((key) => store.state[key]));
  });
  return { store, state: store.state, seen };
}

test('a view draws at once, then again after a change to any field it read', async () => {
  const initial = {
    name: 'alice',
    queries: { a: { auctions: {} } },
    folded: new Set(),
    edited: new Map(),
    view: { sort: 'ending' },
    renaming: null,
  };
  const { state, seen } = counted(initial);
  assert.equal(seen.length, 1);
  const changes = {
    name: 'bob',
    queries: { a: { auctions: { x: { desc: 'x' } } } },
    folded: new Set(['a']),
    edited: new Map([['a', 0]]),
    view: { sort: 'price-asc' },
    renaming: 'a',
  };
  for (const [key, value] of Object.entries(changes)) {
    const before = seen.length;
    state[key] = value;
    assert.equal(seen.length, before, `${key}: drawn at the end of the turn, not at once`);
    await endOfTurn();
    assert.equal(seen.length, before + 1, key);
    assert.equal(seen.at(-1)[Object.keys(initial).indexOf(key)], value, key);
  }
});

test('a field the state did not have at first is followed like the others', async () => {
  const { state, seen } = counted({ name: 'alice' }, ['name', 'addedLater']);
  assert.deepEqual(seen, [['alice', undefined]]);
  state.addedLater = 1;
  await endOfTurn();
  assert.deepEqual(seen.at(-1), ['alice', 1]);
  state.addedLater = 2;
  await endOfTurn();
  assert.deepEqual(seen.at(-1), ['alice', 2]);
  delete state.addedLater;
  await endOfTurn();
  assert.deepEqual(seen.at(-1), ['alice', undefined]);
  assert.equal(seen.length, 4);
});

test('a view that lists the fields is drawn when one comes or goes', async () => {
  const store = createStore({ a: 1 });
  const seen = [];
  store.view(() => seen.push(Object.keys(store.state).join(',')));
  store.state.b = 2;
  await endOfTurn();
  delete store.state.a;
  await endOfTurn();
  assert.deepEqual(seen, ['a', 'a,b', 'b']);
});

test('writing what a field already holds draws nothing', async () => {
  const initial = {
    name: 'alice',
    count: 0,
    none: null,
    queries: { a: { avg_price: 12.5, auctions: { x: { desc: 'x', bids: [1, 2] } } } },
    folded: new Set(['a']),
    edited: new Map([['a', 0]]),
    list: [1, [2, 3]],
  };
  const { state, seen } = counted(initial);
  // Equal values, mostly new objects holding the same data, as a reload gives them.
  state.name = 'alice';
  state.count = 0;
  state.none = null;
  state.queries = { a: { auctions: { x: { bids: [1, 2], desc: 'x' } }, avg_price: 12.5 } };
  state.folded = new Set(['a']);
  state.edited = new Map([['a', 0]]);
  state.list = [1, [2, 3]];
  await endOfTurn();
  assert.equal(seen.length, 1);
});

test('a field no view read changes nothing on the page', async () => {
  const { state, seen } = counted({ name: 'alice', loadedAt: 1 }, ['name']);
  state.loadedAt = 2;
  state.other = 'x';
  await endOfTurn();
  assert.equal(seen.length, 1);
});

test('several changes in one turn give one redraw', async () => {
  const { state, seen } = counted({ name: 'alice', queries: {}, renaming: null });
  state.name = 'bob';
  state.queries = { a: {} };
  state.renaming = 'a';
  state.name = 'carol';
  await endOfTurn();
  assert.deepEqual(seen, [
    ['alice', {}, null],
    ['carol', { a: {} }, 'a'],
  ]);
});

test('a change undone in the same turn still gives one redraw, and nothing after it', async () => {
  const { state, seen } = counted({ name: 'alice' });
  state.name = 'bob';
  state.name = 'alice';
  await endOfTurn();
  await endOfTurn();
  assert.equal(seen.length, 2);
});

test('flush draws at once, and the end of the turn then has nothing to draw', async () => {
  const { store, state, seen } = counted({ name: 'alice' });
  state.name = 'bob';
  store.flush();
  assert.deepEqual(seen.at(-1), ['bob']);
  await endOfTurn();
  assert.equal(seen.length, 2);
  store.flush();
  assert.equal(seen.length, 2);
});

test('each view is drawn only for the fields it read on its last draw', async () => {
  const store = createStore({ loaded: false, queries: {}, status: null });
  const { state } = store;
  const drawn = { searches: 0, status: 0 };
  store.view(() => {
    drawn.searches += 1;
    if (state.loaded) void state.queries;
  });
  store.view(() => {
    drawn.status += 1;
    void state.status;
  });
  state.queries = { a: {} }; // not read while nothing is loaded
  await endOfTurn();
  assert.deepEqual(drawn, { searches: 1, status: 1 });
  state.loaded = true;
  await endOfTurn();
  state.queries = { b: {} };
  await endOfTurn();
  assert.deepEqual(drawn, { searches: 3, status: 1 });
  state.status = 'saved';
  await endOfTurn();
  assert.deepEqual(drawn, { searches: 3, status: 2 });
});

test('redraw draws a view, or every view, without a change', async () => {
  const store = createStore({ a: 1 });
  const drawn = [];
  const first = store.view(() => drawn.push(`first ${store.state.a}`));
  store.view(() => drawn.push('second'));
  store.redraw(first);
  store.redraw(first);
  await endOfTurn();
  assert.deepEqual(drawn, ['first 1', 'second', 'first 1']);
  store.redraw();
  await endOfTurn();
  assert.deepEqual(drawn.slice(3), ['first 1', 'second']);
});

test('a view that writes what another reads has it drawn in the same flush', () => {
  const store = createStore({ a: 1, b: 0 });
  const { state } = store;
  const seen = [];
  store.view(() => seen.push(`b=${state.b}`));
  store.view(() => {
    state.b = state.a * 2;
  });
  state.a = 5;
  store.flush();
  assert.deepEqual(seen, ['b=0', 'b=2', 'b=10']);
});

test('a draw that throws leaves the other views drawn at the end of the turn', async () => {
  const store = createStore({ a: 1 });
  const drawn = [];
  store.view(() => {
    if (store.state.a === 2) throw new Error('broken');
  });
  store.view(() => drawn.push(store.state.a));
  store.state.a = 2;
  assert.throws(() => store.flush(), /broken/);
  await endOfTurn();
  assert.deepEqual(drawn, [1, 2]);
});

test('plain data is compared by content, anything else by identity', () => {
  assert.ok(sameValue(NaN, NaN));
  assert.ok(sameValue({ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }));
  assert.ok(!sameValue({ a: 1 }, { a: 1, b: undefined }));
  assert.ok(!sameValue({ a: 1 }, { b: 1 }));
  assert.ok(!sameValue([1, 2], [2, 1]));
  assert.ok(!sameValue([1], { 0: 1 }));
  assert.ok(sameValue(new Map([['a', { x: 1 }]]), new Map([['a', { x: 1 }]])));
  assert.ok(!sameValue(new Map([['a', 1]]), new Map([['a', 2]])));
  assert.ok(!sameValue(new Map(), new Set()));
  assert.ok(sameValue(new Set([1, 'a']), new Set(['a', 1])));
  assert.ok(!sameValue(new Set([1]), new Set([2])));
  assert.ok(!sameValue(null, {}));
  const label = () => 'x';
  assert.ok(sameValue({ label }, { label }));
  assert.ok(!sameValue({ label }, { label: () => 'x' }));
  assert.ok(!sameValue(new Date(0), new Date(0)));
});
