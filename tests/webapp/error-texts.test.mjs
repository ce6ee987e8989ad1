import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  ERROR_CODES,
  ERROR_STRINGS,
  memberText,
  refusalText,
} from '../../webapp/js/error-texts.js';
import { setLanguage } from '../../webapp/js/i18n.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The codes the service's sources give to refusals: the string literal that follows the
// status (or stands first) in each way a route refuses.
function serviceCodes() {
  const files = [
    'src/server/edit_routes.cpp',
    'src/server/history_routes.cpp',
    'src/server/alert_routes.cpp',
    'src/server/watch_routes.cpp',
    'src/server/calendar_routes.cpp',
    'src/server/search_check_route.cpp',
    'src/scrape/search_template.cpp',
    'src/store/account_edits.cpp',
  ];
  const codes = new Set();
  const patterns = [
    /Refusal\{\d+, "([a-z_]+)"/g,
    /refused\(\{\d+, "([a-z_]+)"/g,
    /RefusedAddress\{"([a-z_]+)"/g,
    /bad_request\(\s*"([a-z_]+)"/g,
    /line_answer\(\s*\d+, "([a-z_]+)",/g,
    /refusal_line\(\s*\d+, "([a-z_]+)",/g,
    /WatchRefusal\{"([a-z_]+)"/g,
    /RefusedWords\{"([a-z_]+)"/g,
    /Refusal\{\d+,\s*"([a-z_]+)"/g,
    /return \{"([a-z_]+)", std::string/g,
  ];
  for (const file of files) {
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    for (const pattern of patterns) {
      for (const match of text.matchAll(pattern)) codes.add(match[1]);
    }
    // too_many_ + "rules" or "channels"
    for (const match of text.matchAll(/too_many\("([a-z]+)"/g)) codes.add(`too_many_${match[1]}`);
  }
  return [...codes].sort();
}

test('the page knows every code the service gives, and no other', () => {
  assert.deepEqual([...ERROR_CODES].sort(), serviceCodes());
});

test('both languages have a text for every code and every general case', () => {
  const keys = (lang) => Object.keys(ERROR_STRINGS[lang]).sort();
  assert.deepEqual(keys('de'), keys('en'));
  for (const code of ERROR_CODES) {
    for (const lang of ['de', 'en']) {
      const text = ERROR_STRINGS[lang][`error.${code}`];
      assert.equal(typeof text, 'string', `${lang} ${code}`);
      assert.ok(text.length > 10, `${lang} ${code}`);
    }
  }
});

test('a known code is said in the page language; an unknown one by its status', () => {
  setLanguage('de');
  assert.equal(
    refusalText('search_not_http', 400),
    'Das ist keine Webadresse. Sie muss mit http:// oder https:// beginnen.',
  );
  assert.match(refusalText('channel_invalid', 400), /Benachrichtigungswegs passt nicht/);
  assert.match(refusalText('something_new', 400), /^bidwatch konnte das nicht annehmen/);
  assert.match(refusalText(null, 404), /^bidwatch findet das nicht/);
  assert.match(refusalText(null, 409), /^bidwatch konnte das nicht annehmen/);
  assert.match(refusalText(null, 502), /schiefgegangen/);
  assert.match(memberText('address'), /^Diese Adresse passt nicht/);
  assert.match(memberText('priority'), /^Diese Angabe passt nicht/);
  assert.match(memberText('target'), /^Das ist kein Preis/);
  setLanguage('en');
  assert.equal(
    refusalText('search_not_http', 400),
    'That is not a web address. It must start with http:// or https://.',
  );
  assert.match(refusalText(undefined, 400), /^bidwatch could not take that/);
  setLanguage('de');
});
