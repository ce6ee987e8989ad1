import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { INSIGHTS_TEXTS } from '../../webapp/js/insights-text.js';

const JS = path.join(import.meta.dirname, '../../webapp/js');

test('every alerts and history text is there in German and in English', () => {
  const de = Object.keys(INSIGHTS_TEXTS.de).sort();
  const en = Object.keys(INSIGHTS_TEXTS.en).sort();
  assert.deepEqual(de, en);
  for (const key of de) assert.match(key, /^(alerts|history)\./, key);
  for (const [key, text] of Object.entries(INSIGHTS_TEXTS.de)) {
    assert.equal(typeof text, typeof INSIGHTS_TEXTS.en[key], key);
    if (typeof text === 'string') {
      const places = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
      assert.deepEqual(places(text), places(INSIGHTS_TEXTS.en[key]), `the same places in ${key}`);
    }
  }
});

test('every key the modules ask for has a text', () => {
  const keys = new Set(Object.keys(INSIGHTS_TEXTS.en));
  for (const file of ['alerts.js', 'notify.js', 'history-chart.js', 'rule-text.js']) {
    const source = fs.readFileSync(path.join(JS, file), 'utf8');
    for (const [, key] of source.matchAll(/['`]((?:alerts|history)\.[a-z0-9_.]+)['`]/g)) {
      assert.ok(keys.has(key), `${key} in ${file}`);
    }
  }
  // Keys made of parts: every kind has its text.
  for (const kind of [
    'new_auction',
    'price_at_or_below',
    'ending_soon',
    'ended',
    'search_failing',
    'price_rose',
    'price_fell',
  ]) {
    assert.ok(keys.has(`alerts.kind.${kind}`));
    assert.ok(keys.has(`alerts.when.${kind}`));
  }
  for (const kind of ['ntfy', 'webhook', 'email']) {
    assert.ok(keys.has(`alerts.channel_kind.${kind}`));
    assert.ok(keys.has(`alerts.how.${kind}`));
    assert.ok(keys.has(`alerts.channel.address.${kind}`));
  }
  for (const basis of ['last_alert', 'first_seen']) {
    assert.ok(keys.has(`alerts.since.${basis}`));
    assert.ok(keys.has(`alerts.summary.since.${basis}`));
  }
  for (const what of ['rule', 'channel']) {
    for (const part of ['edit_label', 'remove_label', 'removed', 'gone']) {
      assert.ok(keys.has(`alerts.${what}.${part}`));
    }
  }
  for (const kind of ['new_auction', 'price_at_or_below', 'ending_soon']) {
    assert.ok(keys.has(`alerts.notify.title.${kind}`));
  }
});
