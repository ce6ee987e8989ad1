import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setLanguage } from '../../webapp/js/i18n.js';
import {
  activeWait,
  formatUntil,
  PACING_TEXTS,
  pacingSummary,
  politeHintParts,
  politeHintText,
  requestsPerHourText,
  waitOf,
  waitText,
} from '../../webapp/js/pacing-text.js';

const JS = path.join(import.meta.dirname, '../../webapp/js');
const NBSP = '\u00a0';
const ZONE = 'Europe/Berlin';
// 2019-10-05 14:05:00 in Berlin (summer time, UTC+2), and the same day's noon.
const AT_1405 = 1570277100;
const NOON = AT_1405 - 7500;
const DAY = 86400;

function inLanguage(lang, run) {
  setLanguage(lang);
  try {
    run();
  } finally {
    setLanguage('de');
  }
}

const wait = (reason, until) => ({ wait: { reason, until } });

test('every pacing text is there in German and in English, with the same places', () => {
  assert.deepEqual(Object.keys(PACING_TEXTS.de).sort(), Object.keys(PACING_TEXTS.en).sort());
  const places = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const [key, text] of Object.entries(PACING_TEXTS.de)) {
    assert.match(key, /^pacing\./, key);
    assert.equal(typeof text, typeof PACING_TEXTS.en[key], key);
    if (typeof text === 'string') assert.deepEqual(places(text), places(PACING_TEXTS.en[key]), key);
  }
  const keys = new Set(Object.keys(PACING_TEXTS.en));
  for (const file of fs.readdirSync(JS).filter((f) => f.endsWith('.js'))) {
    const source = fs.readFileSync(path.join(JS, file), 'utf8');
    for (const [, key] of source.matchAll(/['"](pacing\.[a-z_.]+)['"]/g)) {
      assert.ok(keys.has(key), `${key} in ${file}`);
    }
  }
});

test('each reason of a wait reads as its sentence, with the time the wait ends', () => {
  const cases = [
    [
      'asked_to_wait',
      'Der Marktplatz bittet um eine Pause – nächste Abfrage ab 14:05 Uhr',
      'The marketplace asks for a pause – next check from 14:05',
    ],
    [
      'refused',
      'Der Marktplatz verweigert gerade den Abruf – neuer Versuch ab 14:05 Uhr',
      'The marketplace refuses requests for now – next try from 14:05',
    ],
  ];
  for (const [reason, de, en] of cases) {
    inLanguage('de', () => assert.equal(waitText(wait(reason, AT_1405), NOON, ZONE), de));
    inLanguage('en', () => assert.equal(waitText(wait(reason, AT_1405), NOON, ZONE), en));
  }
  inLanguage('de', () =>
    assert.equal(
      waitText(wait('robots_txt', null), NOON, ZONE),
      'Der Marktplatz erlaubt diese Seite laut robots.txt nicht – sie wird nicht abgerufen',
    ),
  );
  inLanguage('en', () =>
    assert.equal(
      waitText(wait('robots_txt', null), NOON, ZONE),
      "The marketplace's robots.txt does not allow this page – it is not fetched",
    ),
  );
  // A timed wait without its moment still says why.
  inLanguage('de', () =>
    assert.equal(
      waitText(wait('refused', null), NOON, ZONE),
      'Der Marktplatz verweigert gerade den Abruf',
    ),
  );
});

test('the end of a wait is a time today and a day and a time on another day', () => {
  const cases = [
    // [until, now, German, English]
    [AT_1405, NOON, '14:05 Uhr', '14:05'],
    [AT_1405, AT_1405 - 60, '14:05 Uhr', '14:05'],
    [AT_1405 + DAY, NOON, '06.10.2019 um 14:05 Uhr', '06/10/2019 at 14:05'],
    // Berlin's midnight, not UTC's, ends the day: 01:30 in Berlin is 23:30 UTC the day before.
    [AT_1405 + 41100, AT_1405, '06.10.2019 um 01:30 Uhr', '06/10/2019 at 01:30'],
    [AT_1405, AT_1405 - 45300, '14:05 Uhr', '14:05'],
  ];
  for (const [until, now, de, en] of cases) {
    inLanguage('de', () => assert.equal(formatUntil(until, now, ZONE), de, String(until)));
    inLanguage('en', () => assert.equal(formatUntil(until, now, ZONE), en, String(until)));
  }
  inLanguage('de', () =>
    assert.equal(
      waitText(wait('asked_to_wait', AT_1405 + DAY), NOON, ZONE),
      'Der Marktplatz bittet um eine Pause – nächste Abfrage ab 06.10.2019 um 14:05 Uhr',
    ),
  );
});

test('a missing, null or unknown wait and one whose moment has passed say nothing', () => {
  const silent = [
    [{}, 'no member, as from an older service'],
    [undefined, 'no search info'],
    [null, 'no search info'],
    [{ wait: null }, 'nothing holds the search back'],
    [{ wait: 'asked_to_wait' }, 'not an object'],
    [wait('sleeping', AT_1405), 'a reason the app does not know'],
    [wait('asked_to_wait', NOON - 1), 'ended a second ago'],
    [wait('refused', NOON), 'ends now'],
  ];
  for (const [info, why] of silent) {
    assert.equal(activeWait(info, NOON), null, why);
    assert.equal(waitText(info, NOON, ZONE), null, why);
  }
  assert.equal(waitOf({}), null);
  assert.deepEqual(activeWait(wait('asked_to_wait', NOON + 1), NOON), {
    reason: 'asked_to_wait',
    until: NOON + 1,
  });
  // robots.txt holds whatever the clock says.
  assert.deepEqual(activeWait(wait('robots_txt', null), NOON), {
    reason: 'robots_txt',
    until: null,
  });
});

test('the requests an hour read with the thousands separator of the language', () => {
  const cases = [
    [
      2880,
      '≈ 2.880 Anfragen pro Stunde an den Marktplatz',
      '≈ 2,880 requests an hour to the marketplace',
    ],
    [0, '≈ 0 Anfragen pro Stunde an den Marktplatz', '≈ 0 requests an hour to the marketplace'],
    [1, '≈ 1 Anfrage pro Stunde an den Marktplatz', '≈ 1 request an hour to the marketplace'],
    [
      999,
      '≈ 999 Anfragen pro Stunde an den Marktplatz',
      '≈ 999 requests an hour to the marketplace',
    ],
    [
      1234567,
      '≈ 1.234.567 Anfragen pro Stunde an den Marktplatz',
      '≈ 1,234,567 requests an hour to the marketplace',
    ],
  ];
  const unbroken = (text) => text.replace('≈ ', `≈${NBSP}`);
  for (const [n, de, en] of cases) {
    inLanguage('de', () => assert.equal(requestsPerHourText(n), unbroken(de), String(n)));
    inLanguage('en', () => assert.equal(requestsPerHourText(n), unbroken(en), String(n)));
  }
});

test('the footer takes the request count and the hint from the pacing answer', () => {
  const answer = (perHour, suggest) => ({
    requests: { last_hour: 3, last_day: 3, per_hour: perHour, counting_since: 1, by_host: {} },
    budget: { requests_per_minute: 0 },
    back_off: true,
    waits: [],
    preset: null,
    suggest_polite: suggest,
  });
  assert.deepEqual(pacingSummary(answer(2880, true)), { perHour: 2880, suggestPolite: true });
  assert.deepEqual(pacingSummary(answer(12, false)), { perHour: 12, suggestPolite: false });
  assert.deepEqual(pacingSummary({ requests: { per_hour: 5 } }), {
    perHour: 5,
    suggestPolite: false,
  });
  for (const bad of [
    null,
    {},
    { requests: {} },
    answer(-1, true),
    answer('12', true),
    answer(1.5, false),
  ]) {
    assert.equal(pacingSummary(bad), null, JSON.stringify(bad));
  }
});

test('the polite hint names the setting and its section as code', () => {
  inLanguage('de', () => {
    assert.equal(
      politeHintText(),
      'Viele Anfragen – die Einstellung preset = "polite" unter [pacing] schont den Marktplatz',
    );
    assert.deepEqual(politeHintParts(), [
      'Viele Anfragen – die Einstellung ',
      { code: 'preset = "polite"' },
      ' unter ',
      { code: '[pacing]' },
      ' schont den Marktplatz',
    ]);
  });
  inLanguage('en', () =>
    assert.equal(
      politeHintText(),
      'Many requests – the setting preset = "polite" under [pacing] spares the marketplace',
    ),
  );
});
