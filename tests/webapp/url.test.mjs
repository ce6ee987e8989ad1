import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkAccountName,
  checkListingUrl,
  isHttpUrl,
  loadPath,
  PLACEHOLDER_IMAGE,
  proxiedImage,
  searchTitle,
} from '../../webapp/js/url.js';

test('only http and https addresses count as web addresses', () => {
  const cases = [
    ['http://market.example/market/item/1', true],
    ['https://m.example', true],
    ['HTTPS://M.EXAMPLE/x', true],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['data:image/png;base64,AAAA', false],
    ['file:///etc/passwd', false],
    ['/market/item/1', false],
    ['market.example/x', false],
    ['', false],
    ['http://', false],
    ['ftp://m.example/x', false],
    [undefined, false],
    [42, false],
  ];
  for (const [text, expected] of cases) assert.equal(isHttpUrl(text), expected, String(text));
});

// What the proxy reads from its path piece: the piece percent-decoded, then each "%" and two
// hex digits taken as the character of that code (the service's own contract).
function proxyReads(src) {
  const piece = decodeURIComponent(src.slice('/proxy/'.length));
  return piece.replace(/%([0-9A-Fa-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
}

test('pictures go through the proxy as one encoded path piece, escapes and all', () => {
  const thumbs = [
    'http://market.example/market/cache/a b.jpg?x=1&y=%2F#top',
    'http://market.example/market/K%C3%A4se.jpg',
    'http://market.example/market/Käse 100%.jpg',
    'http://market.example/market/%25%2525.jpg',
  ];
  for (const thumb of thumbs) {
    const src = proxiedImage(thumb);
    assert.equal(
      src.indexOf('/', '/proxy/'.length),
      -1,
      `no literal slash after /proxy/: ${thumb}`,
    );
    assert.equal(proxyReads(src), thumb);
  }
  assert.equal(
    proxiedImage('http://m.example/K%C3%A4se'),
    '/proxy/http%3A%2F%2Fm.example%2FK%2525C3%2525A4se',
  );
  for (const bad of ['javascript:alert(1)', '', 'cache/1.jpg']) {
    assert.equal(proxiedImage(bad), PLACEHOLDER_IMAGE, bad);
  }
});

test('a listing address must be an http(s) address; blanks inside become %20', () => {
  const cases = [
    ['  http://m.example/list?q=lego \n', 'http://m.example/list?q=lego'],
    ['http://m.example/list?q=holz kiste', 'http://m.example/list?q=holz%20kiste'],
    ['http://m.example/list?q=a\tb  c', 'http://m.example/list?q=a%20b%20%20c'],
    ['http://m.example/list?q=zwei\nteile', 'http://m.example/list?q=zweiteile'],
  ];
  for (const [text, url] of cases) assert.deepEqual(checkListingUrl(text), { url }, text);
  for (const bad of [
    '',
    '   ',
    'm.example/list',
    'javascript:alert(1)',
    'mailto:a@b.c',
    'http:// m.example',
  ]) {
    const result = checkListingUrl(bad);
    assert.equal(result.url, undefined, bad);
    assert.match(result.error, /^core\./, bad);
  }
});

test('a search is titled by its name, else the words of q=, else its address', () => {
  const cases = [
    ['http://m.example/list?q=lego+technic', null, 'lego technic'],
    ['http://m.example/list?cat=3&q=K%C3%A4se%20alt#top', null, 'Käse alt'],
    ['http://m.example/list?q=100%+sicher', null, '100% sicher'],
    ['http://m.example/list?q=a%2Bb', null, 'a+b'],
    ['http://m.example/list?q=%FF', null, '\ufffd'],
    ['http://m.example/list?q=&q=second', null, 'http://m.example/list?q=&q=second'],
    ['http://m.example/list?query=x', null, 'http://m.example/list?query=x'],
    ['http://m.example/list#q=x', null, 'http://m.example/list#q=x'],
    ['http://m.example/list?q=lego', 'Meine Lego-Suche', 'Meine Lego-Suche'],
    ['http://m.example/list?q=lego', '', 'lego'],
  ];
  for (const [address, name, title] of cases) {
    assert.equal(searchTitle(address, name), title, address);
  }
});

test('account names are trimmed and put into one path piece', () => {
  assert.deepEqual(checkAccountName(' alice '), { name: 'alice' });
  for (const bad of ['', '  ', '.', '..']) {
    assert.ok(checkAccountName(bad).error, JSON.stringify(bad));
  }
  const cases = [
    ['alice', '/load/alice'],
    ['a/b', '/load/a%2Fb'],
    ['a+b c', '/load/a%2Bb%20c'],
    ['Jürgen', '/load/J%C3%BCrgen'],
    ['x?y#z', '/load/x%3Fy%23z'],
    ['100%', '/load/100%25'],
  ];
  for (const [name, path] of cases) assert.equal(loadPath(name), path, name);
});
