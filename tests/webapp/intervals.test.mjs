import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setLanguage } from '../../webapp/js/i18n.js';
import { INTERVALS, intervalChoice, intervalNote, intervalOf } from '../../webapp/js/intervals.js';

test('the intervals are the names the service reads, in its order', () => {
  const source = fs.readFileSync(
    new URL('../../src/cycle/search_schedule.cpp', import.meta.url),
    'utf8',
  );
  const names = [...source.matchAll(/\{SearchInterval::\w+, "([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(INTERVALS, names);
});

test('each interval has its choice in the menu and, unless every cycle, a note', () => {
  const cases = [
    ['de', 'every_cycle', 'Bei jedem Durchlauf', null],
    ['de', '5m', 'Alle 5 Minuten', 'alle 5 Min.'],
    ['de', '15m', 'Alle 15 Minuten', 'alle 15 Min.'],
    ['de', '60m', 'Stündlich', 'stündlich'],
    ['de', 'paused', 'Pausiert', 'pausiert'],
    ['en', 'every_cycle', 'Every cycle', null],
    ['en', '5m', 'Every 5 minutes', 'every 5 min'],
    ['en', '15m', 'Every 15 minutes', 'every 15 min'],
    ['en', '60m', 'Hourly', 'hourly'],
    ['en', 'paused', 'Paused', 'paused'],
  ];
  for (const [lang, interval, choice, note] of cases) {
    setLanguage(lang);
    assert.equal(intervalChoice(interval), choice, `${lang} ${interval}`);
    assert.equal(intervalNote(interval), note, `${lang} ${interval}`);
  }
});

test("a search's interval is every cycle unless the summary names a known one", () => {
  const cases = [
    [{ interval: '15m' }, '15m'],
    [{ interval: 'paused' }, 'paused'],
    [{ interval: 'every_cycle' }, 'every_cycle'],
    [{ interval: '10m' }, 'every_cycle'],
    [{}, 'every_cycle'],
    [null, 'every_cycle'],
    [undefined, 'every_cycle'],
  ];
  for (const [info, want] of cases) assert.equal(intervalOf(info), want, JSON.stringify(info));
});
