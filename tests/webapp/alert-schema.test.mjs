import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  CHANNEL_KINDS,
  CHANNEL_MEMBERS,
  MASKED_SECRET,
  RULE_KINDS,
  RULE_MEMBERS,
  formMembers,
  kindMembers,
  kindNeeds,
} from '../../webapp/js/alert-schema.js';

// The program that writes the service's tables as JSON (tests/alerts/alert_schema_json.cpp);
// ctest names it.
const program = process.env.BIDWATCH_ALERT_SCHEMA;

const isEmpty = (value) =>
  [0, false, '', null].includes(value) || (Array.isArray(value) && value.length === 0);

function expectTheService(what, kinds, members, service) {
  assert.deepEqual(
    kinds,
    service.kinds.map((kind) => kind.name),
    `the ${what} kinds`,
  );
  assert.deepEqual(
    members.map((member) => member.name),
    service.members.map((member) => member.name),
    `the ${what} members, in the service's order`,
  );
  service.members.forEach((theirs, i) => {
    const ours = members[i];
    const where = `${what} ${ours.name}`;
    assert.equal(ours.type, theirs.type, where);
    assert.equal(ours.low ?? 0, theirs.low, `${where}: low`);
    assert.equal(ours.high ?? 0, theirs.high, `${where}: high`);
    if (isEmpty(theirs.initial)) assert.equal(ours.initial, undefined, `${where}: initial`);
    else assert.deepEqual(ours.initial, theirs.initial, `${where}: initial`);
  });
}

test(
  'the schema holds the members and kinds the service takes',
  { skip: program === undefined && 'BIDWATCH_ALERT_SCHEMA names no program (ctest sets it)' },
  () => {
    const service = JSON.parse(execFileSync(program, { encoding: 'utf8' }));
    assert.equal(MASKED_SECRET, service.masked_secret);
    expectTheService('rule', RULE_KINDS, RULE_MEMBERS, service.rule);
    expectTheService('channel', CHANNEL_KINDS, CHANNEL_MEMBERS, service.channel);
    for (const { name, needs } of service.rule.kinds) {
      const needed = RULE_MEMBERS.filter((member) => member.needed?.includes(name));
      assert.deepEqual(
        needed.map((member) => member.name),
        needs === '' ? [] : [needs],
        `what a ${name} rule needs`,
      );
    }
    assert.deepEqual(
      kindNeeds(CHANNEL_MEMBERS, CHANNEL_KINDS),
      Object.fromEntries(service.channel.kinds.map(({ name, needs }) => [name, needs])),
      'what each kind of channel needs',
    );
  },
);

test('each kind of form edits the members it reads, in the forms order', () => {
  assert.deepEqual(kindMembers(RULE_MEMBERS, RULE_KINDS), {
    new_auction: ['max_price', 'words_all', 'words_none'],
    price_at_or_below: ['target'],
    ending_soon: ['minutes_before'],
    ended: [],
    search_failing: ['failing_cycles'],
    price_rose: ['percent', 'amount', 'since'],
    price_fell: ['percent', 'amount', 'since'],
  });
  // Quiet hours and the daily summary are every channel's.
  const times = ['quiet_from', 'quiet_until', 'quiet_urgent', 'summary_at'];
  assert.deepEqual(kindMembers(CHANNEL_MEMBERS, CHANNEL_KINDS), {
    ntfy: ['secret', 'priority', 'language', ...times],
    webhook: ['secret', 'secret_header', ...times],
    email: ['language', ...times],
    telegram: ['secret', 'language', 'chat_id', ...times],
    matrix: ['secret', 'language', 'room_id', ...times],
    gotify: ['secret', 'priority', 'language', ...times],
    discord: ['language', ...times],
    slack: ['language', ...times],
  });
  assert.deepEqual(kindNeeds(CHANNEL_MEMBERS, CHANNEL_KINDS), {
    ntfy: [],
    webhook: [],
    email: [],
    telegram: ['secret', 'chat_id'],
    matrix: ['secret', 'room_id'],
    gotify: ['secret'],
    discord: [],
    slack: [],
  });
  assert.deepEqual(
    formMembers(RULE_MEMBERS, RULE_KINDS).map((member) => member.name),
    [
      'kind',
      'enabled',
      'searches',
      'max_price',
      'words_all',
      'words_none',
      'target',
      'minutes_before',
      'failing_cycles',
      'percent',
      'amount',
      'since',
    ],
  );
  for (const [members, kinds] of [
    [RULE_MEMBERS, RULE_KINDS],
    [CHANNEL_MEMBERS, CHANNEL_KINDS],
  ]) {
    for (const member of members) {
      for (const kind of [...(member.kinds ?? []), ...(member.needed ?? [])]) {
        assert.ok(kinds.includes(kind), `${member.name}: ${kind} is a kind`);
      }
      for (const kind of member.needed ?? []) {
        assert.ok(
          member.kinds.includes(kind),
          `a ${kind} form edits ${member.name}, which it needs`,
        );
      }
    }
  }
});
