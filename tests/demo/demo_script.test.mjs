// scripts/demo (what `make demo` runs) against the built bidwatch and demo marketplace: a port
// already in use stops it before anything starts, and SIGINT to its process group, as Ctrl-C
// in a terminal sends it, stops both programs and ends with status 0. Every wait is bounded.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/demo');

function buildDir() {
  const dir = process.env.BIDWATCH_BUILD_DIR;
  if (!dir) {
    throw new Error('BIDWATCH_BUILD_DIR is not set; run the demo tests through ctest (make test)');
  }
  return dir;
}

function freshDir(name) {
  const dir = path.join(buildDir(), 'demo-tests', name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return fs.realpathSync(dir);
}

function listen(port = 0) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.destroy());
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

async function freePort() {
  const server = await listen();
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The process ids whose working directory is `dir`: whatever the script started runs there.
function processesIn(dir) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/cwd`) === dir) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to look at
    }
  }
  return found;
}

// The script in a process group of its own (as a terminal's foreground job), its output kept.
function startDemo(port, dir) {
  const child = spawn(script, [], {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, BUILD_DIR: buildDir(), DEMO_PORT: String(port), DEMO_DIR: dir },
  });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => {
    run.stdout += chunk;
  });
  child.stderr.on('data', (chunk) => {
    run.stderr += chunk;
  });
  run.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal })),
  );
  return run;
}

async function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

async function waitFor(what, check, timeout) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a port in use is named with the way out, and nothing starts', async () => {
  const dir = freshDir('port-in-use');
  const other = await listen();
  let connections = 0;
  other.on('connection', () => {
    connections += 1;
  });
  const { port } = other.address();
  try {
    const run = startDemo(port, dir);
    const { code } = await within(20000, 'the script to end', run.exited);
    assert.equal(code, 1, run.stderr);
    const lines = run.stderr.trim().split('\n');
    assert.equal(lines.length, 1, run.stderr);
    assert.match(lines[0], new RegExp(`port ${port} on 127\\.0\\.0\\.1 is in use`));
    assert.match(lines[0], /DEMO_PORT=8080 make demo/);
    assert.equal(run.stdout, '');
    assert.ok(connections <= 1, `${connections} connections to the other program`);
    assert.deepEqual(fs.readdirSync(dir), []);
    assert.deepEqual(processesIn(dir), []);
  } finally {
    await new Promise((resolve) => other.close(resolve));
  }
});

test(
  'SIGINT to the demo stops both programs and ends it with status 0',
  { timeout: 90000 },
  async () => {
    const dir = freshDir('interrupt');
    const port = await freePort();
    const run = startDemo(port, dir);
    try {
      await waitFor(
        'the demo to be running',
        () => {
          if (run.child.exitCode !== null) {
            throw new Error(`the demo ended at start:\n${run.stderr}`);
          }
          return run.stdout.includes('Press Ctrl-C to stop.');
        },
        30000,
      );
      assert.match(run.stdout, new RegExp(`http://localhost:${port}/\\?account=demo`));
      const answer = await fetch(`http://127.0.0.1:${port}/load/demo`);
      assert.equal(Object.keys(await answer.json()).length, 3);
      // The script itself, the marketplace and bidwatch.
      assert.equal(processesIn(dir).length, 3);

      process.kill(-run.child.pid, 'SIGINT');
      const { code, signal } = await within(20000, 'the demo to stop', run.exited);
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, run.stderr);
      assert.match(run.stdout, /demo: stopped\n$/);
      assert.deepEqual(processesIn(dir), []);
      // The port is free again: bidwatch is gone, not just detached.
      await new Promise((resolve, reject) => listen(port).then((s) => s.close(resolve), reject));
    } finally {
      if (run.child.exitCode === null && run.child.signalCode === null) {
        process.kill(-run.child.pid, 'SIGTERM');
      }
      for (const pid of processesIn(dir)) process.kill(pid, 'SIGKILL');
    }
  },
);
