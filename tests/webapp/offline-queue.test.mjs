import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  enqueue,
  entriesOf,
  outcomeOf,
  overlay,
  requestOf,
  sendQueued,
  validEntries,
  without,
} from '../../webapp/js/offline-queue.js';
import { offlineMarkText } from '../../webapp/js/offline-strings.js';
import { setLanguage } from '../../webapp/js/i18n.js';

const LEGO = 'https://m.example/list?q=lego';
const BIKE = 'https://m.example/list?q=rad';
const drop = (account, auction, search = LEGO) => ({
  account,
  kind: 'dismiss',
  search,
  auction,
  desc: `desc of ${auction}`,
});
const rename = (account, name, search = LEGO) => ({
  account,
  kind: 'rename',
  search,
  name,
  title: 'lego',
});

test('entries queue in order with rising ids; a drop is not queued twice, a rename replaces the one waiting', () => {
  let queue = [];
  for (const edit of [
    drop('anna', 'a1'),
    rename('anna', 'Steine'),
    drop('anna', 'a1'),
    drop('ben', 'a1'),
    rename('anna', 'Klemmbausteine'),
    rename('anna', 'Räder', BIKE),
  ]) {
    queue = enqueue(queue, edit);
  }
  assert.deepEqual(
    queue.map((e) => [e.id, e.account, e.kind, e.auction ?? e.name]),
    [
      [1, 'anna', 'dismiss', 'a1'],
      [3, 'ben', 'dismiss', 'a1'],
      [4, 'anna', 'rename', 'Klemmbausteine'],
      [5, 'anna', 'rename', 'Räder'],
    ],
  );
  assert.deepEqual(
    entriesOf(queue, 'ben').map((e) => e.id),
    [3],
  );
});

test('what storage gives back is read only as far as it is a queue', () => {
  const good = { id: 1, ...drop('anna', 'a1') };
  const cases = [
    [null, []],
    ['text', []],
    [[good], [good]],
    [[good, { id: 'x', ...drop('anna', 'a2') }, { id: 2, account: 'anna', kind: 'add' }], [good]],
    [[{ id: 3, account: 'anna', kind: 'dismiss', search: LEGO }], []],
  ];
  for (const [stored, expected] of cases) assert.deepEqual(validEntries(stored), expected);
});

test('the overlay shows waiting drops and renames without changing what it was given', () => {
  const queries = {
    [LEGO]: { auctions: { a1: { url: 'a1' }, a2: { url: 'a2' } }, avg_price: 10 },
    [BIKE]: { auctions: { b1: { url: 'b1' } }, avg_price: 20 },
  };
  const summary = { [LEGO]: { name: null, title: 'lego', dismissed: 0 } };
  const before = JSON.stringify({ queries, summary });
  const entries = enqueue(
    enqueue(enqueue([], drop('anna', 'a1')), rename('anna', 'Steine')),
    rename('anna', 'Rad', BIKE),
  );
  const shown = overlay(queries, summary, entries);
  assert.deepEqual(Object.keys(shown.queries[LEGO].auctions), ['a2']);
  assert.deepEqual(Object.keys(shown.queries[BIKE].auctions), ['b1']);
  assert.deepEqual(shown.summary[LEGO], { name: 'Steine', title: 'Steine', dismissed: 0 });
  assert.equal(Object.hasOwn(shown.summary, BIKE), false, 'no summary is made up');
  assert.equal(JSON.stringify({ queries, summary }), before);
  // A name taken away gives the title from the address again; the history off, no summary.
  assert.equal(overlay(queries, summary, [rename('anna', null)]).summary[LEGO].title, 'lego');
  assert.equal(overlay(queries, null, entries).summary, null);
});

test("an answer's outcome: sent, dropped for good, or to be tried again", () => {
  const cases = [
    [{ ok: true, status: 200 }, 'sent'],
    [{ ok: true, status: 204 }, 'sent'],
    [{ ok: false, status: 404 }, 'dropped'],
    [{ ok: false, status: 400 }, 'dropped'],
    [{ ok: false, status: 422 }, 'dropped'],
    [{ ok: false, status: null, unreachable: true }, 'wait'],
    [{ ok: false, status: 401 }, 'wait'],
    [{ ok: false, status: 403 }, 'wait'],
    [{ ok: false, status: 429 }, 'wait'],
    [{ ok: false, status: 503 }, 'wait'],
  ];
  for (const [answer, outcome] of cases) assert.equal(outcomeOf(answer), outcome, answer.status);
});

test("the account's entries go in order, the undeliverable dropped, stopping at one that must wait", async () => {
  let queue = [];
  for (const edit of [
    drop('anna', 'a1'),
    drop('ben', 'x'),
    rename('anna', 'Weg', BIKE),
    drop('anna', 'a2'),
    drop('anna', 'a3'),
  ]) {
    queue = enqueue(queue, edit);
  }
  const answers = { a1: { ok: true, status: 200 }, Weg: { ok: false, status: 404 } };
  answers.a2 = { ok: false, status: null, unreachable: true };
  const seen = [];
  const settled = [];
  const result = await sendQueued(
    queue,
    'anna',
    async (entry) => {
      seen.push(requestOf(entry));
      return answers[entry.auction ?? entry.name];
    },
    async (entry, outcome) => settled.push([entry.id, outcome]),
  );
  assert.deepEqual(seen, [
    ['POST', 'dismiss', { search: LEGO, auction: 'a1' }],
    ['PUT', 'search-name', { search: BIKE, name: 'Weg' }],
    ['POST', 'dismiss', { search: LEGO, auction: 'a2' }],
  ]);
  assert.deepEqual(settled, [
    [1, 'sent'],
    [3, 'dropped'],
  ]);
  assert.deepEqual(
    result.sent.map((e) => e.id),
    [1],
  );
  assert.deepEqual(
    result.dropped.map((e) => e.id),
    [3],
  );
});

test('the offline mark says when the copy was loaded, with the day when not today', () => {
  const now = new Date(2026, 4, 14, 18, 30).getTime();
  const cases = [
    ['de', new Date(2026, 4, 14, 14, 5).getTime(), 'Stand: 14:05, offline'],
    ['en', new Date(2026, 4, 14, 14, 5).getTime(), 'as of 14:05, offline'],
    ['de', new Date(2026, 4, 13, 9, 7).getTime(), 'Stand: 13.5., 09:07, offline'],
  ];
  for (const [lang, at, text] of cases) {
    setLanguage(lang);
    assert.equal(offlineMarkText(at, now), text);
  }
});

test('a sent entry leaves the queue, also under another id; a rename changed since stays', () => {
  const queue = [
    { id: 1, ...drop('anna', 'a1') },
    { id: 2, ...rename('anna', 'Steine') },
    { id: 3, ...drop('ben', 'a1') },
  ];
  const cases = [
    [{ id: 7, ...drop('anna', 'a1') }, [2, 3]],
    [{ id: 2, ...rename('anna', 'Steine') }, [1, 3]],
    [{ id: 2, ...rename('anna', 'Klötze') }, [1, 2, 3]],
    [{ id: 9, ...drop('anna', 'a9') }, [1, 2, 3]],
  ];
  for (const [sent, left] of cases) {
    assert.deepEqual(
      without(queue, sent).map((e) => e.id),
      left,
    );
  }
});
