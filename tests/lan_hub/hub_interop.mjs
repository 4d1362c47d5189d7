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

  // The call relay: a device's call reaches the page, which takes and answers it.
  {
    const passKey = webcrypto.getRandomValues(new Uint8Array(32));
    check(await ask({
      cmd: 'set_peers',
      peers: [{ device: 'tab-1', user: 7, perms: ['sale'], tag: 'T1', name: 'Tab one' }, ['tab-2', 8, [], 'T2', 'Tab two']],
      floor: { pass_key: b64(passKey), members: [{ user: 9, name: 'Ana', perms: ['void'] }], at: 0, revoked: [] },
    }) === null, 'peers and floor set');
    const tab2Key = await deviceKey(hubKey, 'tab-2');
    const rpc = (device, key, body) => exchange('/v1/rpc', device, body, key);
    const untilPeer = async (what, test) => {
      for (let i = 0; i < 2000; i += 1) {
        if (test(await ask(what))) return true;
        await new Promise((r) => setTimeout(r, 5));
      }
      return false;
    };

    const waiting = rpc('tab-1', tabKey, { id: 'call-0001', fn: 'price_check', args: ['sku-1', 2], actor: 7 });
    check(await untilPeer({ cmd: 'events' }, (e) => e.rpc === 1), 'the call fires "lan-hub:rpc"');
    const status = await ask({ cmd: 'status' });
    check(status.peers === 2 && status.rpc_waiting === 1, 'status counts the peers and the waiting call');
    const taken = await ask({ cmd: 'take' });
    check(taken.length === 1 && Object.keys(taken[0]).join(',') === 'id,device,tag,user,name,perms,fn,args,at',
      'the page gets the call with its keys in order');
    check(taken[0].device === 'tab-1' && taken[0].user === 7 && taken[0].tag === 'T1' && taken[0].args[0] === 'sku-1',
      'the call carries its caller and arguments');
    check(await ask({ cmd: 'reply', id: 'call-0001', result: { price: 250 } }) === null, 'the page answers');
    const answered = await waiting;
    check(answered.opened && answered.opened.price === 250 && answered.opened.re === answered.envelope.n,
      'the waiting device gets the answer');

    const again = await rpc('tab-1', tabKey, { id: 'call-0001', fn: 'price_check', actor: 7 });
    check(again.opened.price === 250, 'the same call asked again gets the stored answer');
    const stranger = await rpc('tab-2', tab2Key, { id: 'call-0001', fn: 'price_check', actor: 8 });
    check(stranger.opened.error === 'bad_request' && stranger.opened.price === undefined,
      'another device presenting the id learns nothing');
    const wrongUser = await rpc('tab-2', tab2Key, { id: 'call-0002', fn: 'price_check', actor: 7 });
    check(wrongUser.opened.error === 'wrong_user', 'a paired device acts only for its user');
    const handheldKey = await deviceKey(hubKey, 'hh-1');
    const unpaired = await rpc('hh-1', handheldKey, { id: 'call-0003', fn: 'price_check', actor: 9 });
    check(unpaired.opened.error === 'not_paired', 'an unpaired device without a pass is refused');

    // A pass signed with the floor's key lets an unpaired handheld act for a member.
    const claims = Buffer.from(JSON.stringify({ u: 9, v: 1, d: 'hh-1', i: 1, x: Date.now() + 600000, t: 'Floor' }))
      .toString('base64url');
    const hmacKey = await subtle.importKey('raw', passKey, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    const mac = Buffer.from(await subtle.sign('HMAC', hmacKey, enc.encode(claims))).toString('hex').toUpperCase();
    const passed = rpc('hh-1', handheldKey, { id: 'call-0004', fn: 'open_table', actor: 9, pass: { p: claims, s: mac } });
    check(await untilPeer({ cmd: 'events' }, (e) => e.rpc === 2), 'the passed call is queued');
    const passCall = (await ask({ cmd: 'take' }))[0];
    check(passCall.user === 9 && passCall.name === 'Ana' && passCall.tag === 'Floor' && passCall.perms[0] === 'void',
      'the pass names the member');
    await ask({ cmd: 'reply', id: 'call-0004', result: null });
    const passAnswer = (await passed).opened;
    check(passAnswer.ok === undefined && Object.keys(passAnswer).join(',') === 'hub_time,re',
      'a null result reaches the device as an empty object');

    // Nobody takes the call: the device hears "pending" after the hub's 12 s.
    const untaken = rpc('tab-1', tabKey, { id: 'call-0005', fn: 'price_check', actor: 7 });
    check(await untilPeer({ cmd: 'status' }, (st) => st.rpc_waiting === 1), 'the untaken call waits');
    await ask({ cmd: 'shift', ms: 12000 });
    const pendingReply = (await untaken).opened;
    check(pendingReply.ok === false && pendingReply.pending === true, 'an untaken call is pending after the wait');

    // Taken and left unanswered: after 60 s more the device hears "till_no_answer".
    check((await ask({ cmd: 'take' })).length === 1, 'the page takes the call');
    await ask({ cmd: 'shift', ms: 60001 });
    // The hub's clock now runs 72 s ahead, still inside the clock window.
    const late = await exchange('/v1/rpc', 'tab-1', { id: 'call-0005', fn: 'price_check', actor: 7 }, tabKey);
    check(late.opened && late.opened.error === 'till_no_answer' && late.opened.ok === false,
      'a taken call left unanswered is answered "till_no_answer"');

    // The floor revision and its long poll.
    const watching = exchange('/v1/watch', 'tab-2', { since: 0, wait: 20 }, tab2Key);
    await new Promise((r) => setTimeout(r, 200));
    const touched = Date.now();
    check(await ask({ cmd: 'touch' }) === 1, 'touch raises the revision');
    const watched = await watching;
    check(watched.opened.rev === 1 && Date.now() - touched < 5000, 'the watch wakes on the touch');
    check((await exchange('/v1/watch', 'tab-2', { since: 0 }, tab2Key)).opened.rev === 1, 'a stale watch answers at once');
  }
} finally {
  peer.stdin.end();
  await new Promise((resolve) => peer.on('close', resolve));
  rmSync(folder, { recursive: true, force: true });
}
if (failures > 0) process.exit(1);
console.log('hub interop: all checks passed');
