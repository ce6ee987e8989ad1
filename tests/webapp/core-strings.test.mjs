import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { CORE_STRINGS } from '../../webapp/js/core-strings.js';

const webapp = new URL('../../webapp/', import.meta.url);

test('the core texts have the same keys in German and English, each a text', () => {
  assert.deepEqual(Object.keys(CORE_STRINGS.de).sort(), Object.keys(CORE_STRINGS.en).sort());
  for (const lang of ['de', 'en']) {
    for (const [key, text] of Object.entries(CORE_STRINGS[lang])) {
      assert.ok(key.startsWith('core.'), key);
      assert.ok(
        typeof text === 'function' || (typeof text === 'string' && text !== ''),
        `${lang} ${key}`,
      );
    }
  }
});

test('every core key the page and its modules use is in the tables', () => {
  const sources = [
    fs.readFileSync(new URL('index.html', webapp), 'utf8'),
    ...fs
      .readdirSync(new URL('js/', webapp))
      .filter((f) => f.endsWith('.js') && f !== 'core-strings.js')
      .map((f) => fs.readFileSync(new URL(`js/${f}`, webapp), 'utf8')),
  ];
  const used = new Set(
    sources.flatMap((text) => [...text.matchAll(/['"](core\.[A-Za-z.]+)['"]/g)].map((m) => m[1])),
  );
  assert.ok(used.size > 50);
  for (const key of used) assert.ok(Object.hasOwn(CORE_STRINGS.en, key), key);
});
