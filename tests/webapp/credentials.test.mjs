import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  basicAuthorization,
  forgetSignIn,
  rememberSignIn,
  signInFor,
  suggestedUser,
} from '../../webapp/js/credentials.js';

// What a server reads back from the header: user and password as UTF-8, split at the first ":".
function decoded(header) {
  assert.match(header, /^Basic [A-Za-z0-9+/]+=*$/);
  const text = Buffer.from(header.slice('Basic '.length), 'base64').toString('utf8');
  const colon = text.indexOf(':');
  return [text.slice(0, colon), text.slice(colon + 1)];
}

test('a Basic header carries user and password in UTF-8', () => {
  const cases = [
    ['carol', 'secret'],
    ['Max Mustermann', 'Grüße: 1 € ✓'],
    ['admin', ''],
    ['a', 'p:w:d'],
  ];
  for (const [user, password] of cases) {
    assert.deepEqual(
      decoded(basicAuthorization(user, password)),
      [user, password],
      `${user} ${password}`,
    );
  }
});

// Node has no sessionStorage: this is the page-only fallback, which keeps the same rules.
test('sign-ins are kept per account until forgotten, and admin is suggested once used', () => {
  assert.equal(signInFor('carol'), null);
  assert.equal(suggestedUser('carol'), 'carol');
  rememberSignIn('carol', 'carol', 'Basic Y2Fyb2w6cA==');
  assert.deepEqual(signInFor('carol'), { user: 'carol', header: 'Basic Y2Fyb2w6cA==' });
  assert.equal(signInFor('dave'), null);
  assert.equal(signInFor('__proto__'), null);
  rememberSignIn('dave', 'admin', 'Basic YWRtaW46cA==');
  assert.equal(suggestedUser('erin'), 'admin');
  forgetSignIn('carol');
  assert.equal(signInFor('carol'), null);
  assert.deepEqual(signInFor('dave'), { user: 'admin', header: 'Basic YWRtaW46cA==' });
  forgetSignIn('dave');
  assert.equal(suggestedUser('erin'), 'erin');
});
