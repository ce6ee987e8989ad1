// What the browser tests need around the browser: the real bidwatch binary and the demo
// marketplace as child processes on 127.0.0.1 (or, for answers the demo never gives, a
// marketplace of the test's own), a working directory for each, and Debian's Chromium
// driven by playwright-core. Every wait is bounded; every process is killed in teardown.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { chromium } from 'playwright-core';

export function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set; run the browser tests through ctest (make test)`);
  }
  return value;
}

// The browser: BIDWATCH_CHROMIUM if set, otherwise the first chromium on PATH.
export function findChromium() {
  if (process.env.BIDWATCH_CHROMIUM) return process.env.BIDWATCH_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error(
    'chromium not found on PATH; install it (scripts/install-deps) or set BIDWATCH_CHROMIUM',
  );
}

export async function launchBrowser() {
  // playwright starts the browser with a fresh, empty profile of its own. Chromium's sandbox
  // cannot run as root, so it is switched off only then.
  const asRoot = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !asRoot,
    timeout: 30000,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A fresh directory under the build directory, kept after the run for a look at its logs.
export function workDir(name) {
  const dir = path.join(required('BIDWATCH_BUILD_DIR'), 'browser-tests', name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export async function waitFor(what, check, { timeout = 10000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// A child process whose output is collected (and copied to files in `cwd`).
export class Child {
  constructor(name, program, args, { cwd, env = {} }) {
    this.name = name;
    this.output = '';
    this.proc = spawn(program, args, {
      cwd,
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const log = fs.createWriteStream(path.join(cwd, `${name}.log`));
    for (const stream of [this.proc.stdout, this.proc.stderr]) {
      stream.on('data', (chunk) => {
        this.output += chunk;
        log.write(chunk);
      });
    }
    this.exited = new Promise((resolve) =>
      this.proc.on('exit', (code, signal) => {
        log.end();
        resolve({ code, signal });
      }),
    );
  }

  waitForOutput(text, timeout = 10000) {
    return waitFor(`"${text}" from ${this.name}`, () => this.output.includes(text), { timeout });
  }

  // SIGTERM, then SIGKILL if it is still there after two seconds.
  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 2000);
    await this.exited;
    clearTimeout(timer);
  }
}

export async function startMarket(dir) {
  const market = new Child('demo_market', required('BIDWATCH_DEMO_MARKET'), [], { cwd: dir });
  await waitFor('the demo marketplace address', () => /^http:\/\/\S+\n/.test(market.output));
  market.base = market.output.split('\n')[0].trim();
  return market;
}

// A marketplace on 127.0.0.1 in this process that gives every request the answer
// `answer(request)` makes of it, { status, headers, body }: for answers the demo marketplace
// never gives, such as a 429. Has `base`, `requests` (the paths asked for) and stop().
export async function startScriptedMarket(answer) {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const { status = 200, headers = {}, body = '' } = answer(request);
    response.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', ...headers });
    response.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// bidwatch in `dir`, with the web app (BIDWATCH_WEBAPP, or the directory `webapp`) linked
// in and `accounts` as its accounts file. It is up once /load answers, with the account or
// with a request for a password.
export async function startBidwatch(
  dir,
  { accounts, marketBase, env = {}, webapp = required('BIDWATCH_WEBAPP') },
) {
  fs.symlinkSync(webapp, path.join(dir, 'webapp'));
  fs.writeFileSync(path.join(dir, 'accounts.json'), JSON.stringify(accounts, null, 2));
  // A port found free may be taken by another test before bidwatch binds it: then again,
  // on another port, a few times.
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const child = new Child('bidwatch', required('BIDWATCH_BINARY'), [], {
      cwd: dir,
      env: {
        BIDWATCH_ADDRESS: '127.0.0.1',
        BIDWATCH_PORT: String(port),
        BIDWATCH_MARKET_BASE: marketBase,
        ...env,
      },
    });
    child.url = `http://127.0.0.1:${port}`;
    const up = await waitFor('bidwatch to answer', async () => {
      if (child.proc.exitCode !== null) {
        if (attempt < 3 && child.output.includes('Address already in use')) return 'taken';
        throw new Error(`bidwatch ended at start:\n${child.output}`);
      }
      try {
        const response = await fetch(`${child.url}/load/x`);
        return response.ok || response.status === 401;
      } catch {
        return false;
      }
    });
    if (up !== 'taken') return child;
  }
}

// The account as the service holds it; `authorization` is an Authorization header's value.
export async function loadJson(server, name, authorization = null) {
  const headers = authorization ? { Authorization: authorization } : {};
  const response = await fetch(`${server.url}/load/${encodeURIComponent(name)}`, { headers });
  return response.json();
}

// --- the start most browser tests share ------------------------------------------------

// One test file's world: a fresh working directory with the demo marketplace running in it,
// the bidwatch instances started on that marketplace, and the browser. stop(), in after(),
// ends every one of them.
export class Stack {
  constructor(dir) {
    this.dir = dir;
    this.children = [];
    this.market = null;
    this.browser = null;
  }

  // Keeps `child` (anything with stop()) to be ended with the rest; gives it back.
  keep(child) {
    this.children.push(child);
    return child;
  }

  // bidwatch on the stack's marketplace, in the stack's directory unless `dir` is another.
  async startBidwatch({ dir = this.dir, ...options }) {
    return this.keep(await startBidwatch(dir, { marketBase: this.market.base, ...options }));
  }

  async launchBrowser() {
    this.browser = await launchBrowser();
    return this.browser;
  }

  async stop() {
    await this.browser?.close();
    await Promise.all(this.children.map((c) => c.stop()));
  }
}

// The start of a Stack: a fresh working directory `name` with the demo marketplace, or
// with `answer`, a marketplace of the test's own that answers as startScriptedMarket says.
export async function startStack(name, { answer = null } = {}) {
  const stack = new Stack(workDir(name));
  const market = answer ? startScriptedMarket(answer) : startMarket(stack.dir);
  stack.market = stack.keep(await market);
  return stack;
}

// As long as a service's first update cycle may take: 20 s, asking every 250 ms.
export function waitForCycle(what, check) {
  return waitFor(what, check, { timeout: 20000, interval: 250 });
}

// Until the first refresh of `account` has found auctions in every one of `listings`.
export function waitForFirstRefresh(server, account, listings, authorization = null) {
  return waitForCycle(`the first refresh of ${account}`, async () => {
    const queries = await loadJson(server, account, authorization);
    return listings.every((l) => Object.keys(queries[l]?.auctions ?? {}).length > 0);
  });
}

// bidwatch once more in `dir` on the port `stopped` had, so that a page's origin and its
// caches stay; it is not waited for.
export function restartBidwatch(stopped, dir, { name = 'bidwatch-again', marketBase, env = {} }) {
  const again = new Child(name, required('BIDWATCH_BINARY'), [], {
    cwd: dir,
    env: {
      BIDWATCH_ADDRESS: '127.0.0.1',
      BIDWATCH_PORT: new URL(stopped.url).port,
      BIDWATCH_MARKET_BASE: marketBase,
      ...env,
    },
  });
  again.url = stopped.url;
  return again;
}

// --- protected accounts ----------------------------------------------------------------

// The hash bidwatch keeps of `password`, from its own hash-password command.
export function hashOf(password) {
  return execFileSync(required('BIDWATCH_BINARY'), ['hash-password'], {
    input: `${password}\n`,
    timeout: 10000,
  })
    .toString()
    .trim();
}

// A bidwatch.toml in `dir` that protects `account` with `password` (the admin's being
// "admin secret"); for before bidwatch starts there.
export function protectAccount(dir, account, password) {
  fs.writeFileSync(
    path.join(dir, 'bidwatch.toml'),
    `[access]\nadmin_password_hash = '${hashOf('admin secret')}'\n\n` +
      `[access.accounts.${account}]\npassword_hash = '${hashOf(password)}'\n`,
  );
}

// The Authorization header's value that signs `user` in with `password`.
export function basicAuth(user, password) {
  return `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
}

// --- pages ---------------------------------------------------------------------------------

// Collects what goes wrong on `page` in the list it gives: its script errors and, with
// `dialogs`, any dialog it opens (dismissed at once).
export function watchProblems(page, { dialogs = false } = {}) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  if (dialogs) {
    page.on('dialog', (d) => {
      problems.push(`unexpected dialog: ${d.message()}`);
      d.dismiss();
    });
  }
  return problems;
}

// A new page of `owner` (the browser, or a browser context: then without page options) at
// `url`, the web app's language preset to `lang` if given, and the list watchProblems fills.
// Gives { page, problems }.
export async function openPage(owner, url, { lang = null, dialogs = false, ...options } = {}) {
  const page = owner.newContext ? await owner.newPage(options) : await owner.newPage();
  const problems = watchProblems(page, { dialogs });
  if (lang) await presetLanguage(page, lang);
  await page.goto(url);
  return { page, problems };
}

// Sets the web app's language on `target` (a page or a browser context) before its scripts run.
export function presetLanguage(target, lang) {
  return target.addInitScript((l) => localStorage.setItem('bidwatch.lang', l), lang);
}

// --- screenshots and accessibility ------------------------------------------------------

// A PNG of the page at $BIDWATCH_BUILD_DIR/browser-tests/<name>.png (the whole page unless
// `fullPage` is false); gives its path. `name` is a plain file name: letters, digits, - _ .
export async function screenshot(page, name, { fullPage = true } = {}) {
  if (!/^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(name)) {
    throw new Error(`not a plain screenshot name: ${name}`);
  }
  const dir = path.join(required('BIDWATCH_BUILD_DIR'), 'browser-tests');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await page.screenshot({ path: file, fullPage });
  return file;
}

const A11Y_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const A11Y_FAILING = new Set(['serious', 'critical']);
let axeSource = null;

// axe-core's own script, from the node_modules that package-lock.json pins.
function axeScript() {
  axeSource ??= fs.readFileSync(
    createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
    'utf8',
  );
  return axeSource;
}

// One line per rule, one per element with the first thing axe says to fix.
function describeFinding(v) {
  const targets = v.nodes.map((n) => {
    const fix = n.failureSummary
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)[1];
    return `      ${n.target.join(' ')}${fix ? `: ${fix}` : ''}`;
  });
  return [`  ${v.id} (${v.impact}): ${v.help}`, ...targets].join('\n');
}

// Runs axe-core on the page as it is now (WCAG 2.0 and 2.1, levels A and AA) and throws,
// listing rule, impact and elements, when any finding is serious or critical. `state` names
// what the page shows, for the message and for the report of every finding (minor ones too)
// at $BIDWATCH_BUILD_DIR/browser-tests/a11y-<state>.json. `exclude` lists CSS selectors
// left out. Gives all findings as axe reports them ({id, impact, help, nodes}).
export async function checkAccessibility(page, state, { exclude = [] } = {}) {
  // Evaluated through the debugging protocol, which the page's script-src 'self' does not
  // govern; the page itself stays under its own policy.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.evaluate(axeScript());
  }
  const findings = await page.evaluate(
    async ({ tags, excluded }) => {
      const context = excluded.length ? { exclude: excluded } : document;
      const results = await window.axe.run(context, {
        runOnly: { type: 'tag', values: tags },
        resultTypes: ['violations'],
      });
      return results.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => ({
          target: n.target.map(String),
          failureSummary: n.failureSummary ?? '',
        })),
      }));
    },
    { tags: A11Y_TAGS, excluded: exclude },
  );
  const dir = path.join(required('BIDWATCH_BUILD_DIR'), 'browser-tests');
  fs.mkdirSync(dir, { recursive: true });
  const slug = state.replace(/[^A-Za-z0-9._-]+/g, '-');
  fs.writeFileSync(path.join(dir, `a11y-${slug}.json`), JSON.stringify(findings, null, 2));
  const failing = findings.filter((v) => A11Y_FAILING.has(v.impact));
  if (failing.length > 0) {
    throw new Error(
      `accessibility of "${state}": ${failing.length} serious or critical findings\n${failing.map(describeFinding).join('\n')}`,
    );
  }
  return findings;
}

// --- the other language and the phone ------------------------------------------------------

export const DESKTOP = { width: 1280, height: 900 };
export const PHONE = { width: 390, height: 844 };

// Switches the page's language with its own select, folded into the menu on a phone.
export async function chooseLanguage(page, lang) {
  const select = page.locator('#language');
  if (!(await select.isVisible())) await page.locator('#menu-button').click();
  await select.selectOption(lang);
  await waitFor(`the page in ${lang}`, () =>
    page.evaluate((l) => document.documentElement.lang === l, lang),
  );
}

// Shows the page at a phone's 390 px and checks that nothing of it sticks out sideways.
export async function assertFitsPhone(page, state) {
  await page.setViewportSize(PHONE);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  if (width > PHONE.width) {
    throw new Error(`"${state}" is ${width} px wide on a ${PHONE.width} px phone`);
  }
}
