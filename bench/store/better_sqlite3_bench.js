// The store workloads on better-sqlite3 (the same statements with plain ?
// placeholders, WAL and synchronous FULL), driven by store_bench one
// iteration at a time so that all subjects meet the same machine load.
//   node better_sqlite3_bench.js <workloads.json> <database>
// Reads lines "<workload> <iteration>" and answers each with the time of that
// iteration in microseconds; the line "version" is answered with the
// engine's version.
'use strict';
const fs = require('fs');
const path = require('path');
const Database = require(path.join(__dirname, 'node_modules', 'better-sqlite3'));

const [workloadsPath, databasePath] = process.argv.slice(2);
const sql = JSON.parse(fs.readFileSync(workloadsPath, 'utf8'));

const SEED_ROWS = 100000;
const SEED_CREATED_AT = 1700000000000;

const db = new Database(databasePath);
db.pragma('journal_mode = WAL');
db.pragma('synchronous = FULL');
const insertOrder = db.prepare(sql.insert_order);
const insertItem = db.prepare(sql.insert_item);
const updateTill = db.prepare(sql.update_till);
const point = db.prepare(sql.point);
const range = db.prepare(sql.range);
const aggregate = db.prepare(sql.aggregate);

const key = (prefix, n) => `${prefix}-${String(n).padStart(9, '0')}`;
let nextOrder = 0;
const newOrder = (n) => [key('new', n), `till-${n % 4}`, 'open', n % 50000, 1800000000000 + n, 'bench order'];

const runBatch = db.transaction((statements) => {
  for (const [statement, params] of statements) statement.run(...params);
});

function plan(name, i) {
  if (name === 'batch_1_insert' || name === 'batch_100_inserts') {
    const count = name === 'batch_1_insert' ? 1 : 100;
    const out = [];
    for (let k = 0; k < count; ++k) out.push([insertOrder, newOrder(nextOrder++)]);
    return () => runBatch.immediate(out);
  }
  if (name === 'order_save') {
    const n = nextOrder++;
    const out = [[insertOrder, newOrder(n)]];
    for (let j = 0; j < 3; ++j) out.push([insertItem, [key('new', n), `sku-${(n + j) % 500}`, j + 1, 100 * (j + 1)]]);
    out.push([updateTill, [key('new', n), `till-${n % 4}`]]);
    return () => runBatch.immediate(out);
  }
  if (name === 'point_query') {
    const params = [key('ord', (i * 7919) % SEED_ROWS)];
    return () => point.all(...params);
  }
  if (name === 'range_500_rows') {
    const start = (i * 1237) % (SEED_ROWS - 500);
    const params = [SEED_CREATED_AT + start * 1000, SEED_CREATED_AT + (start + 499) * 1000];
    return () => range.all(...params);
  }
  return () => aggregate.all();
}

function runOne(name, i) {
  const run = plan(name, i);
  const start = process.hrtime.bigint();
  const result = run();
  const elapsed = Number(process.hrtime.bigint() - start) / 1000;
  if (name === 'point_query' && result.length !== 1) throw new Error(`${name}: ${result.length} rows`);
  if (name === 'range_500_rows' && result.length !== 500) throw new Error(`${name}: ${result.length} rows`);
  return elapsed;
}

const lines = require('readline').createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const [name, i] = line.trim().split(' ');
  if (name === 'version') {
    process.stdout.write(db.prepare('SELECT sqlite_version() AS v').get().v + '\n');
  } else {
    process.stdout.write(runOne(name, Number(i)) + '\n');
  }
});
lines.on('close', () => db.close());
