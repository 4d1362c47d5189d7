// An independent device of the kitchen hub, built only on Node's HTTP client
// and WebCrypto: talks to a running hub over real HTTP on loopback, seals its
// requests, opens the hub's sealed replies, and checks the hub's answers to
// what a device may get wrong.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { webcrypto } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';

const subtle = webcrypto.subtle;
const enc = new TextEncoder();
const dec = new TextDecoder();
const SALT = enc.encode('vureruru-kdf');
const BOARD = enc.encode('#board');
const PREFIX = 'vureruru-aad';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

async function derive(keyBytes, info) {
  const base = await subtle.importKey('raw', keyBytes, 'HKDF', false, ['deriveBits']);
  return new Uint8Array(await subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt: SALT, info }, base, 256));
}

const deviceKey = (hubKey, device) => derive(hubKey, enc.encode(device));
const boardDeviceKey = async (hubKey, device) => derive(await derive(hubKey, BOARD), enc.encode(device));
const aad = (label, path, device, ts) => enc.encode(`${PREFIX}|${label}|${path}|${device}|${ts}`);

async function seal(keyBytes, path, device, ts, plain) {
  const nonce = webcrypto.getRandomValues(new Uint8Array(12));
  const key = await subtle.importKey('raw', keyBytes, 'AES-GCM', false, ['encrypt']);
  const sealed = await subtle.encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: aad('req', path, device, ts), tagLength: 128 }, key, enc.encode(plain));
  return { d: device, ts, n: b64(nonce), c: b64(new Uint8Array(sealed)) };
}

async function openAnswer(keyBytes, path, envelope) {
  const key = await subtle.importKey('raw', keyBytes, 'AES-GCM', false, ['decrypt']);
  const plain = await subtle.decrypt(
    { name: 'AES-GCM', iv: unb64(envelope.n), additionalData: aad('res', path, envelope.d, envelope.ts), tagLength: 128 },
    key, unb64(envelope.c));
  return JSON.parse(dec.decode(plain));
}

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.error(`FAIL: ${what}`);
  }
}

const hubKey = webcrypto.getRandomValues(new Uint8Array(32));
const folder = mkdtempSync(join(tmpdir(), 'hub-interop-'));
const peer = spawn(process.argv[2], [b64(hubKey), folder], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: peer.stdout })[Symbol.asyncIterator]();
async function peerLine() {
  const { value, done } = await lines.next();
  if (done) throw new Error('the hub peer ended early');
  return JSON.parse(value);
}
async function ask(command) {
  peer.stdin.write(JSON.stringify(command) + '\n');
  return peerLine();
}
const { port } = await peerLine();

// One HTTP exchange: status, raw headers in order, body text.
function request(method, path, { body, headers = {}, waitForContinue = false } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, raw: res.rawHeaders, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    if (waitForContinue) {
      req.on('continue', () => req.end(body));
    } else {
      req.end(body);
    }
  });
}

const post = (path, envelope, extra = {}) => request('POST', path, {
  body: typeof envelope === 'string' ? envelope : JSON.stringify(envelope),
  headers: { 'content-type': 'application/json' }, ...extra,
});

const fire = (cid) => ask({ cmd: 'publish', event: {
  type: 'fire', cid, ticket_no: cid, order_type: 'dine_in',
  items: [{ id: 'i1', name: 'Crème brûlée', qty: '1' }, { id: 'i2', name: 'Soup', qty: '2' }],
} });

// A sealed request and its opened reply.
async function exchange(path, device, plain, key) {
  const envelope = await seal(key, path, device, Date.now(), JSON.stringify(plain));
  const reply = await post(path, envelope);
  if (reply.status !== 200) return { reply, envelope };
  const sealed = JSON.parse(reply.body);
  return { reply, envelope, sealed, opened: await openAnswer(key, path, sealed) };
}

const SIX = [
  'Content-Type', 'application/json', 'Cache-Control', 'no-store', 'Access-Control-Allow-Origin', '*',
  'Access-Control-Allow-Headers', 'content-type', 'Access-Control-Allow-Methods', 'GET, POST, OPTIONS',
  'Access-Control-Allow-Private-Network', 'true',
];
const sixFirst = (raw) => SIX.every((v, i) => raw[i] === v);

try {
  // Ping in clear, with a query; not with a trailing slash.
  {
    const ping = await request('GET', '/v1/ping?x=1');
    const body = JSON.parse(ping.body);
    check(ping.status === 200 && body.app === 'vureruru' && body.hub === 'kitchen-1' && body.v === 1, 'ping');
    check(/^[0-9a-f]{16}$/.test(body.branch) && Math.abs(body.time - Date.now()) < 60000, 'ping branch and time');
    check(Object.keys(body).join(',') === 'app,branch,hub,time,v', 'ping keys in byte order');
    check(sixFirst(ping.raw), 'ping carries the six headers first, in order');
    const slash = await request('GET', '/v1/ping/');
    check(slash.status === 404 && slash.body === '{"error":"not_found"}', 'ping with a trailing slash is not found');
  }

  // A browser's preflight on any path.
  {
    const options = await request('OPTIONS', '/any/path', { headers: { origin: 'http://kds.local' } });
    check(options.status === 204 && options.body === '', 'OPTIONS is 204 without a body');
    check(sixFirst(options.raw), 'OPTIONS carries the six headers in order');
  }

  // Feed, board and bump, sealed both ways.
  const tabKey = await deviceKey(hubKey, 'tab-1');
  const kdsKey = await boardDeviceKey(hubKey, 'kds-1');
  {
    check((await fire('T1')).seq === 1, 'publish through the peer');
    const feed = await exchange('/v1/feed', 'tab-1', { since: 0 }, tabKey);
    check(feed.reply.status === 200, `feed answered ${feed.reply.status}`);
    check(Object.keys(feed.sealed).join(',') === 'c,d,n,ts' && feed.sealed.d === 'tab-1', 'sealed reply form');
    check(feed.opened.re === feed.envelope.n, 'the reply names the request nonce');
    check(feed.opened.seq === 1 && feed.opened.tickets.length === 1 && feed.opened.tickets[0].cid === 'T1', 'feed tickets');
    check(feed.opened.tickets[0].items[0].name === 'Crème brûlée', 'texts beyond ASCII come back intact');

    const board = await exchange('/v1/board', 'kds-1', { since: 0 }, kdsKey);
    check(board.reply.status === 200 && board.opened.tickets[0].id === 'T1', 'board view with the board key');
    check(board.opened.tickets[0].items.length === 2, 'dine-in items on the board');

    const bump = await exchange('/v1/bump', 'tab-1', { ticket: 'T1', items: ['i1'], action: 'ready' }, tabKey);
    check(bump.opened.ok === true && bump.opened.moved === 1 && bump.opened.seq === 2, 'bump moved one item');
    check(Object.keys(bump.opened).join(',') === 'hub_time,moved,ok,re,seq,ticket', 'bump reply keys');

    const status = await ask({ cmd: 'status' });
    check(status.clients.length === 1 && status.clients[0].device === 'tab-1', 'only the device path client is listed');
  }

  // A long poll wakes as soon as the till publishes.
  {
    const waiting = exchange('/v1/feed', 'tab-1', { since: 2, wait: 20 }, tabKey);
    await new Promise((r) => setTimeout(r, 300));
    const published = Date.now();
    await fire('T2');
    const woken = await waiting;
    const latency = Date.now() - published;
    check(woken.opened.seq === 3 && woken.opened.tickets.map((t) => t.cid).join() === 'T2', 'the poll got the new ticket');
    // Far below the poll's own 20 s: it was woken, not timed out.
    check(latency < 5000, `the poll woke ${latency} ms after the publish`);
    console.log(`long poll woke ${latency} ms after the publish`);
  }

  // The size limit: one byte more is refused from the head; the limit itself is read.
  {
    const tooLarge = await request('POST', '/v1/feed', {
      body: ' '.repeat(262145), headers: { 'content-length': '262145', expect: '100-continue' }, waitForContinue: true,
    });
    check(tooLarge.status === 413 && tooLarge.body === '{"error":"too_large"}', 'a declared 262145 bytes is 413');
    const envelope = JSON.stringify(await seal(tabKey, '/v1/feed', 'tab-1', Date.now(), '{"since":3}'));
    const atLimit = await post('/v1/feed', envelope + ' '.repeat(262144 - envelope.length));
    check(atLimit.status === 200, `a body of exactly 262144 bytes is read (${atLimit.status})`);
  }

  // What a device may get wrong.
  {
    const envelope = await seal(tabKey, '/v1/feed', 'tab-1', Date.now(), '{}');
    check((await post('/v1/feed', envelope)).status === 200, 'first copy');
    const replay = await post('/v1/feed', envelope);
    check(replay.status === 409 && replay.body === '{"error":"replay"}', 'second copy is a replay');

    const late = await post('/v1/feed', await seal(tabKey, '/v1/feed', 'tab-1', Date.now() - 120001, '{}'));
    const lateBody = JSON.parse(late.body);
    check(late.status === 401 && lateBody.error === 'clock' && Math.abs(lateBody.hub_time - Date.now()) < 60000,
      'a clock 120001 ms off is told the hub time');

    const boardKeyOnFeed = await post('/v1/feed', await seal(kdsKey, '/v1/feed', 'kds-1', Date.now(), '{}'));
    check(boardKeyOnFeed.status === 401 && boardKeyOnFeed.body === '{"error":"auth"}', 'a board key on a device path');

    const longId = await post('/v1/feed', await seal(await deviceKey(hubKey, 'x'.repeat(65)), '/v1/feed', 'x'.repeat(65),
      Date.now(), '{}'));
    check(longId.status === 400, 'a device id of 65 characters');
  }
} finally {
  peer.stdin.end();
  await new Promise((resolve) => peer.on('close', resolve));
  rmSync(folder, { recursive: true, force: true });
}
if (failures > 0) process.exit(1);
console.log('hub interop: all checks passed');
