import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatAgo, formatAverage, formatCountdown, formatEndTime, formatEuro, shortenUrl,
} from '../../webapp/js/format.js';

const NBSP = '\u00a0';

test('prices read the German way, with a no-break space before the euro sign', () => {
  const cases = [
    [1234.56, '1.234,56'], [0, '0,00'], [5, '5,00'], [0.5, '0,50'], [999.999, '1.000,00'],
    [1234567.8, '1.234.567,80'], [100000, '100.000,00'], [12.345, '12,35'], [-3.5, '-3,50'],
    // the 32-bit float nearest to 1234.56, as the service writes it
    [Math.fround(1234.56), '1.234,56'],
  ];
  for (const [value, digits] of cases) {
    assert.equal(formatEuro(value), `${digits}${NBSP}€`, String(value));
  }
  for (const value of [NaN, Infinity, null, undefined, '12']) {
    assert.equal(formatEuro(value), '—', String(value));
  }
});

test('an average of 0 or null means no refresh yet', () => {
  assert.equal(formatAverage(0), '—');
  assert.equal(formatAverage(null), '—');
  assert.equal(formatAverage(302.5), `302,50${NBSP}€`);
});

test('countdowns show days, hours and minutes, rounded down', () => {
  const cases = [
    [187920, '2 d 4 h 12 min'], [86400, '1 d 0 h 0 min'], [3600 * 4 + 59, '4 h 0 min'],
    [15120, '4 h 12 min'], [60, '1 min'], [119, '1 min'], [59, '< 1 min'], [1, '< 1 min'],
    [0, 'ended'], [-5, 'ended'], [NaN, 'ended'],
  ];
  for (const [seconds, text] of cases) assert.equal(formatCountdown(seconds), text, String(seconds));
});

test('the age of the data is in seconds, then minutes, then hours', () => {
  const cases = [[0, 'updated 0 s ago'], [7.9, 'updated 7 s ago'], [119, 'updated 119 s ago'],
    [120, 'updated 2 min ago'], [7199, 'updated 119 min ago'], [7200, 'updated 2 h ago'], [-3, 'updated 0 s ago']];
  for (const [seconds, text] of cases) assert.equal(formatAgo(seconds), text, String(seconds));
});

test('long addresses keep their host and their end', () => {
  const long = 'https://www.market.example/market/list?q=lego+technic+bagger&cat=17&page=1&sort=ending';
  const short = shortenUrl(long, 40);
  assert.equal(short.length, 40);
  assert.ok(short.startsWith('market.example/market/'), short);
  assert.ok(short.endsWith('sort=ending'), short);
  assert.ok(short.includes('…'), short);
  assert.equal(shortenUrl('http://m.example/list?q=a', 40), 'm.example/list?q=a');
});

test('end times are local wall-clock times', () => {
  // 2019-10-05 14:30:59 in Berlin (summer time, UTC+2)
  const text = formatEndTime(1570278659, 'de-DE', 'Europe/Berlin');
  assert.match(text, /05\.10\.2019/);
  assert.match(text, /14:30/);
  assert.equal(formatEndTime(0), 'end time unknown');
});
