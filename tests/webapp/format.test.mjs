import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatAgo,
  formatAverage,
  formatCountdown,
  formatDate,
  formatDay,
  formatEuro,
  shortenUrl,
} from '../../webapp/js/format.js';
import { setLanguage } from '../../webapp/js/i18n.js';

const NBSP = '\u00a0';

function inLanguage(lang, run) {
  setLanguage(lang);
  try {
    run();
  } finally {
    setLanguage('de');
  }
}

test('prices read the German way in German and the English way in English', () => {
  const cases = [
    [1234.56, '1.234,56', '1,234.56'],
    [0, '0,00', '0.00'],
    [5, '5,00', '5.00'],
    [0.5, '0,50', '0.50'],
    [999.999, '1.000,00', '1,000.00'],
    [1234567.8, '1.234.567,80', '1,234,567.80'],
    [100000, '100.000,00', '100,000.00'],
    [12.345, '12,35', '12.35'],
    // the 32-bit float nearest to 1234.56, as the service writes it
    [Math.fround(1234.56), '1.234,56', '1,234.56'],
  ];
  for (const [value, de, en] of cases) {
    inLanguage('de', () => assert.equal(formatEuro(value), `${de}${NBSP}€`, String(value)));
    inLanguage('en', () => assert.equal(formatEuro(value), `€${en}`, String(value)));
  }
  inLanguage('de', () => assert.equal(formatEuro(-3.5), `-3,50${NBSP}€`));
  inLanguage('en', () => assert.equal(formatEuro(-3.5), '-€3.50'));
  for (const value of [NaN, Infinity, null, undefined, '12']) {
    assert.equal(formatEuro(value), '—', String(value));
  }
});

test('an average of 0 or null means no refresh yet', () => {
  inLanguage('de', () => {
    assert.equal(formatAverage(0), '—');
    assert.equal(formatAverage(null), '—');
    assert.equal(formatAverage(302.5), `302,50${NBSP}€`);
  });
});

test('countdowns show days, hours and minutes, rounded down, in both languages', () => {
  const cases = [
    [187920, '2 T 4 Std 12 Min', '2 d 4 h 12 min'],
    [86400, '1 T 0 Std 0 Min', '1 d 0 h 0 min'],
    [3600 * 4 + 59, '4 Std 0 Min', '4 h 0 min'],
    [15120, '4 Std 12 Min', '4 h 12 min'],
    [60, '1 Min', '1 min'],
    [119, '1 Min', '1 min'],
    [59, '< 1 Min', '< 1 min'],
    [1, '< 1 Min', '< 1 min'],
    [0, 'beendet', 'ended'],
    [-5, 'beendet', 'ended'],
    [NaN, 'beendet', 'ended'],
  ];
  for (const [seconds, de, en] of cases) {
    inLanguage('de', () => assert.equal(formatCountdown(seconds), de, String(seconds)));
    inLanguage('en', () => assert.equal(formatCountdown(seconds), en, String(seconds)));
  }
});

test('the age of the data is in seconds, then minutes, then hours', () => {
  const cases = [
    [0, '0 s', '0 s'],
    [7.9, '7 s', '7 s'],
    [119, '119 s', '119 s'],
    [120, '2 Min', '2 min'],
    [7199, '119 Min', '119 min'],
    [7200, '2 Std', '2 h'],
    [-3, '0 s', '0 s'],
  ];
  for (const [seconds, de, en] of cases) {
    inLanguage('de', () =>
      assert.equal(formatAgo(seconds), `aktualisiert vor ${de}`, String(seconds)),
    );
    inLanguage('en', () => assert.equal(formatAgo(seconds), `updated ${en} ago`, String(seconds)));
  }
});

test('long addresses keep their host and their end', () => {
  const long =
    'https://www.market.example/market/list?q=lego+technic+bagger&cat=17&page=1&sort=ending';
  const short = shortenUrl(long, 40);
  assert.equal(short.length, 40);
  assert.ok(short.startsWith('market.example/market/'), short);
  assert.ok(short.endsWith('sort=ending'), short);
  assert.ok(short.includes('…'), short);
  assert.equal(shortenUrl('http://m.example/list?q=a', 40), 'm.example/list?q=a');
});

test('dates are local wall-clock times in the chosen language', () => {
  // 2019-10-05 14:30:59 in Berlin (summer time, UTC+2), a Saturday
  const moment = 1570278659;
  inLanguage('de', () => {
    assert.equal(formatDate(moment, 'Europe/Berlin'), 'Sa., 05.10.2019, 14:30');
    assert.equal(formatDay(moment, 'Europe/Berlin'), '05.10.2019');
  });
  inLanguage('en', () => {
    assert.equal(formatDate(moment, 'Europe/Berlin'), 'Sat, 05/10/2019, 14:30');
    assert.equal(formatDay(moment, 'Europe/Berlin'), '05/10/2019');
  });
  assert.equal(formatDate(0), '—');
  assert.equal(formatDay(NaN), '—');
});
