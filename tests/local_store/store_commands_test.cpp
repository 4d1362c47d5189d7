/*
 * Runs the store's batch, query and info commands against SQLite database files, from the mapping
 * of engine errors to the JSON that a page receives. The fixtures build on each other: one calls
 * the commands directly and sets up an orders table, two extend it with a short time limit and
 * with measures of the write-ahead log, and a separate one sends calls through a command app.
 * Within a test the commands share one store state with its connection and statement cache, so
 * later steps depend on what earlier ones left. Several tests therefore end with a further
 * command, to show that the store still works after a refusal.
 */
#include "local_store/store_commands.hpp"

#include <chrono>
#include <fstream>
#include <future>

#include "common/command_app.hpp"
#include "framework/core/call_message.hpp"
#include "store_fixture.hpp"

namespace local_store {
namespace {

using local_store::StoreError;
using local_store::StoreErrorCode;
using local_store::testing::OtherConnection;
using support::Json;

// Lets the tests write arguments as JSON while calling the command functions directly, without the
// layer that turns missing or mistyped arguments into replies.
class StoreCommands : public local_store::testing::StoreFixture {
 protected:
  // Reads each item into a Statement before the command runs. The value() call throws on an item
  // that is no statement, so a badly written test does not look like a StoreError. The vector
  // lives until the command has returned, so the arguments may refer to it.
  std::expected<void, StoreError> batch(const std::string& statements_json) {
    const Json items = Json::parse(statements_json);
    std::vector<Statement> statements;
    for (const Json& item : items) statements.push_back(support::read_json<Statement>(item).value());
    return local_store_batch(state_, BatchArgs::from_args(statements));
  }
  // The ASSERT returns from this helper and not from the test, which goes on after a failed batch
  // with the failure recorded.
  void ok_batch(const std::string& statements_json) {
    auto outcome = batch(statements_json);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  }
  // The parameters must be a JSON array, since get_ref throws on another type. An error is passed
  // on whole, so that tests can compare both its code and its message.
  std::expected<std::string, StoreError> query(const std::string& sql, const std::string& params_json = "[]") {
    const Json params = Json::parse(params_json);
    auto rows = local_store_query(state_, QueryArgs::from_args(sql, params.get_ref<const Json::array_t&>()));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::move(rows->text);
  }
  // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so 0 means
  // that a transaction is still open.
  bool in_transaction() { return sqlite3_get_autocommit(store_handle()) == 0; }

  void SetUp() override {
    StoreFixture::SetUp();
    // The base set-up has to come first, because the batch needs its state. One CHECK has a name
    // and the other has none: SQLite reports the first by its name and the second by its
    // expression, which the error tests rely on.
    ok_batch(
        R"j([{"sql": "CREATE TABLE orders (id INTEGER PRIMARY KEY, code TEXT UNIQUE, qty INTEGER, )j"
        R"j(note TEXT, CONSTRAINT qty_guard CHECK (qty >= 0), CHECK (qty < 1000))"}])j");
  }
};

// Each CHECK case breaks one rule alone: -1 is below 1000 but fails qty_guard, and 5000 is not
// negative but fails the unnamed check. The two therefore show that a guard failure and an
// ordinary constraint failure get different codes.
TEST_F(StoreCommands, EngineFailuresAreMappedToTheirCodes) {
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  struct Case {
    const char* statements;
    StoreError error;
  };
  // Offsets count from 0: "SELECT " takes seven characters, so the word after it stands at offset
  // 7 in each of these messages.
  const std::vector<Case> cases = {
      {R"j([["INSERT INTO orders (code, qty) VALUES ('b', -1)"]])j",
       {StoreErrorCode::guard_failed, "CHECK constraint failed: qty_guard"}},
      {R"j([["INSERT INTO orders (code, qty) VALUES ('b', 5000)"]])j",
       {StoreErrorCode::constraint, "CHECK constraint failed: qty < 1000"}},
      {R"j([["INSERT INTO orders (code, qty) VALUES ('a', 2)"]])j",
       {StoreErrorCode::constraint, "UNIQUE constraint failed: orders.code"}},
      {R"j([["SELECT FROM orders"]])j", {StoreErrorCode::invalid, "near \"FROM\": syntax error in SELECT FROM orders at offset 7"}},
      {R"j([["SELECT nope FROM orders"]])j", {StoreErrorCode::invalid, "no such column: nope in SELECT nope FROM orders at offset 7"}},
      {R"j([["SELECT fts3_tokenizer('simple')"]])j", 
       {StoreErrorCode::invalid,
        "not authorized to use function: fts3_tokenizer in SELECT fts3_tokenizer('simple') at offset 7"}},
      {R"j([["SELECT load_extension('libm.so')"]])j",
       {StoreErrorCode::invalid,
        "not authorized to use function: load_extension in SELECT load_extension('libm.so') at offset 7"}},
      {R"j([["INSERT INTO orders (code, qty) VALUES (?1, ?2)", ["c", 1, 2]]])j",
       {StoreErrorCode::invalid, "Wrong number of parameters passed to query. Got 3, needed 2"}},
      {R"j([["INSERT INTO orders (code, qty) VALUES (?1, ?2)", ["c"]]])j",
       {StoreErrorCode::invalid, "Wrong number of parameters passed to query. Got 1, needed 2"}},
      {R"j([["INSERT INTO orders (code, qty) VALUES (?1, ?2)"]])j",
       {StoreErrorCode::invalid, "Wrong number of parameters passed to query. Got 0, needed 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements);
    auto outcome = batch(c.statements);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
    // A failed batch has to close its transaction, or the next case would start inside the one
    // left open.
    EXPECT_FALSE(in_transaction());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

// The column's name puts "_guard" at the end of the message, so a mapping that looked at the name
// without the kind of constraint would answer guard_failed here.
TEST_F(StoreCommands, ANotNullFailureIsNeverAGuardFailure) {
  ok_batch(R"j([["CREATE TABLE t (x_guard TEXT NOT NULL)"]])j");
  auto outcome = batch(R"j([["INSERT INTO t VALUES (NULL)"]])j");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), (StoreError{StoreErrorCode::constraint, "NOT NULL constraint failed: t.x_guard"}));
}

TEST_F(StoreCommands, AFullDatabaseIsDiskFullAndLeavesNoTrace) {
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  sqlite3* db = store_handle();
  // With the maximum set to the pages already in use, the file cannot grow. The small row 'b'
  // needs no new page, but the note of 100,000 characters needs many, so the batch fails at its
  // second statement after a write that went through.
  std::int64_t pages = count("PRAGMA page_count");
  ASSERT_EQ(sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pages)).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto outcome = batch(R"j([["INSERT INTO orders (code, qty) VALUES ('b', 2)"],
                           ["INSERT INTO orders (code, note) VALUES ('c', printf('%.*c', 100000, 'x'))"]])j");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), (StoreError{StoreErrorCode::disk_full, "database or disk is full"}));
  // SQLite may roll a transaction back by itself when the database is full, so the batch has to
  // end outside a transaction whether or not the engine has already done so.
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(StoreCommands, AnotherConnectionHoldingTheWriteLockIsBusy) {
  OtherConnection other(state_.path);
  // BEGIN IMMEDIATE takes the write lock at once, without a write, so the store's batch finds it
  // held.
  other.exec("BEGIN IMMEDIATE");
  // The busy time-out is shortened so that the test need not wait 5 s.
  sqlite3_busy_timeout(store_handle(), 50);
  auto outcome = batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), (StoreError{StoreErrorCode::busy, "database is locked"}));

  // A batch refused by the guard takes no write lock: it is refused at once.
  auto refused = batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"], ["DROP TABLE orders"]])j");
  ASSERT_FALSE(refused.has_value());
  // The insert in front of the DROP would have met the lock. Getting the guard's message instead
  // of "database is locked" shows that the whole list is checked before its first statement runs.
  EXPECT_EQ(refused.error().message, "statement not allowed: DROP TABLE ORDERS");
  other.exec("ROLLBACK");
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
}

// The failures come from different places: a constraint in the engine, the check for a second
// statement, the check of a parameter, and a write that returns rows. In the first three cases
// valid inserts stand ahead of the failing statement, and the count of 1 shows that they did not
// stay.
TEST_F(StoreCommands, BatchesAreAllOrNothing) {
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  struct Case {
    const char* statements;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"j([["INSERT INTO orders (code, qty) VALUES ('b', 1)"], ["INSERT INTO orders (code, qty) VALUES ('a', 1)"],
           ["INSERT INTO orders (code, qty) VALUES ('c', 1)"]])j",
       "UNIQUE constraint failed: orders.code"},
      {R"j([["INSERT INTO orders (code, qty) VALUES ('b', 1)"], ["INSERT INTO orders (code, qty) VALUES ('c', 1)"],
           ["DELETE FROM orders; DROP TABLE orders"]])j",
       "one statement at a time: ';' is not allowed inside a statement"},
      {R"j([["INSERT INTO orders (code, qty) VALUES ('b', 1)"], ["UPDATE orders SET qty = ?", [1.5]]])j",
       "number parameter 1.5 is not an integer: money and quantities are passed as text"},
      {R"j([["INSERT INTO orders (code, qty) VALUES ('b', 1) RETURNING id"]])j",
       "Execute returned results - did you mean to call query?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements);
    auto outcome = batch(c.statements);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_FALSE(in_transaction());
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
  }
}

TEST_F(StoreCommands, BatchesRunReadsEmptyListsAndBothStatementForms) {
  ok_batch("[]");
  // One batch covers the forms a statement may take: an object with an unknown key, which is
  // ignored, a list with or without parameters, a read whose rows are dropped, and SQL with outer
  // spaces and a closing semicolon.
  ok_batch(R"j([{"sql": "INSERT INTO orders (code, qty) VALUES (?, ?)", "params": ["a", 1], "other": true},
               ["SELECT * FROM orders"],
               ["UPDATE orders SET note = ? WHERE code = ?", [null, "a"]],
               {"sql": " INSERT INTO orders (code, qty) VALUES ('b', 2); "}])j");
  // Keys come out sorted by name, so "note" stands before "qty" although the query selects them
  // the other way round.
  EXPECT_EQ(query("SELECT code, qty, note FROM orders ORDER BY id").value(),
            R"j([{"code":"a","note":null,"qty":1},{"code":"b","note":null,"qty":2}])j");
}

TEST_F(StoreCommands, QueriesAnswerRowsAsJsonObjects) {
  // The second note holds the byte FF between 'a' and 'b', which is not valid UTF-8. It is stored
  // through a cast, because the statement itself is sent as JSON text.
  ok_batch(R"j([["INSERT INTO orders (code, qty, note) VALUES ('a', 1, 'line\nbreak \"q\"')"],
               ["INSERT INTO orders (code, qty, note) VALUES ('b', 2, CAST(X'61FF62' AS TEXT))"],
               ["INSERT INTO orders (code, qty) VALUES (?, ?)", ["c", 3]]])j");
  struct Case {
    const char* sql;
    const char* params;
    std::string rows;
  };
  // When two columns share a name the later one wins: 1 AS x, 2 AS x gives {"x":2}. Characters 1,
  // 9 and 92 are escaped, while 127 and 233 are written as they are, the latter as the UTF-8 bytes
  // C3 A9. An invalid byte becomes the replacement character EF BF BD. The average of 1 and 2 can
  // cross since the cast makes it the text "1.5".
  const std::vector<Case> cases = {
      {"SELECT qty AS b, code AS a FROM orders WHERE code = ?", R"j(["a"])j", R"j([{"a":"a","b":1}])j"},
      {"SELECT 1 AS x, 2 AS x", "[]", R"j([{"x":2}])j"},
      {"SELECT char(1, 9, 92, 127, 233) AS c", "[]", "[{\"c\":\"\\u0001\\t\\\\\x7f\xC3\xA9\"}]"},
      {"SELECT note FROM orders WHERE code IN (?, ?) ORDER BY code", R"j(["a", "b"])j",
       "[{\"note\":\"line\\nbreak \\\"q\\\"\"},{\"note\":\"a\xEF\xBF\xBD" "b\"}]"},
      {"SELECT ? AS big, ? AS small", "[9223372036854775807, -9223372036854775808]",
       R"j([{"big":9223372036854775807,"small":-9223372036854775808}])j"},
      {"SELECT * FROM orders WHERE code = ?", R"j(["none"])j", "[]"},
      {"SELECT CAST(AVG(qty) AS TEXT) AS mean FROM orders WHERE qty < 3", "[]", R"j([{"mean":"1.5"}])j"},
      {"  select code from orders where qty = ? ;", "[2]", R"j([{"code":"b"}])j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = query(c.sql, c.params);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_EQ(*rows, c.rows);
    // Equal texts parse to equal values, so this line adds the proof that the answer is JSON:
    // parse throws if it is not.
    EXPECT_EQ(Json::parse(*rows), Json::parse(c.rows));
  }
}

TEST_F(StoreCommands, QueriesRefuseWhatCannotCross) {
  // The average of this single row is 2.0, a whole number that SQLite still returns as a float.
  // Its refusal shows that the column's type decides and not its value.
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 2)"]])j");
  struct Case {
    const char* sql;
    const char* params;
    std::string message;
  };
  // A blob is refused even where a later column of the same name would have replaced it. The large
  // text is made of 12,000,000 zero bytes, and JSON needs six characters for each, 72,000,000 in
  // all. Alone it is too large, but with a float in the next column the float is reported, so an
  // unfit column takes precedence over the size.
  const std::vector<Case> cases = {
      {"SELECT AVG(qty) FROM orders", "[]", "column AVG(qty) holds a float; floats never cross the bridge"},
      {"SELECT code, 1.5 AS x, X'00' AS y FROM orders", "[]", "column x holds a float; floats never cross the bridge"},
      {"SELECT X'00' AS y, 1 AS y", "[]", "column y holds a blob"},
      // The first column in column order, whatever the order of the keys.
      {"SELECT X'00' AS b, 1.5 AS a", "[]", "column b holds a blob"},
      {"SELECT CAST(zeroblob(12000000) AS TEXT) AS a, 1.5 AS b", "[]",
       "column b holds a float; floats never cross the bridge"},
      {"INSERT INTO orders (code) VALUES ('z')", "[]", "query accepts SELECT only"},
      {"DROP TABLE orders", "[]", "statement not allowed: DROP TABLE ORDERS"},
      {"SELECT ?", "[true]", "unsupported parameter type: true"},
      {"SELECT ?", "[]", "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT CAST(zeroblob(12000000) AS TEXT) AS z", "[]", "the query result is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = query(c.sql, c.params);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), (StoreError{StoreErrorCode::invalid, c.message}));
  }
  // The connection serves the next command as usual.
  EXPECT_EQ(query("SELECT code FROM orders").value(), R"j([{"code":"a"}])j");
  // Still one row: neither the INSERT nor the DROP passed to query had any effect.
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(StoreCommands, AKeptStatementKeepsTheGuardsVerdictAndItsRowsGrowFreely) {
  // Kept by the batch, the insert is still no query, however it is spaced.
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  auto refused = query("  INSERT INTO orders (code, qty) VALUES ('a', 1)\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (StoreError{StoreErrorCode::invalid, "query accepts SELECT only"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
  // A kept query answers in full when its rows outgrow its last answer.
  EXPECT_EQ(query("SELECT code FROM orders ORDER BY id").value(), R"j([{"code":"a"}])j");
  // The rows 'b1' to 'b400' go in through the engine directly, so the kept query does not run in
  // between and its last answer is still the one with a single row. With 'a' the next answer has
  // 401 rows.
  ASSERT_EQ(sqlite3_exec(store_handle(),
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                         "INSERT INTO orders (code, qty) SELECT 'b' || i, 1 FROM n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string rows = query(" SELECT code FROM orders ORDER BY id ").value();
  EXPECT_EQ(Json::parse(rows).size(), 401u);
  EXPECT_TRUE(rows.ends_with(R"j(,{"code":"b400"}])j")) << rows.substr(rows.size() - 40);
}

// The same text is asked before and after the ALTER TABLE. Column names or a column count kept
// from the first run would lose "added", which the existing row answers with its default 'x'.
TEST_F(StoreCommands, AKeptQueryFollowsASchemaChange) {
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  EXPECT_EQ(query("SELECT * FROM orders").value(), R"j([{"code":"a","id":1,"note":null,"qty":1}])j");
  ok_batch(R"j([["ALTER TABLE orders ADD COLUMN added TEXT DEFAULT 'x'"]])j");
  EXPECT_EQ(query("SELECT * FROM orders").value(), R"j([{"added":"x","code":"a","id":1,"note":null,"qty":1}])j");
}

// A statement that passes the guard and never ends by itself.
constexpr const char* kEndless =
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c)";

// Page statements run against a time limit, shortened here from its 30 s.
class RunawayStatements : public StoreCommands {
 protected:
  // The limit is shortened after the parent's set-up, so the batch that creates the table still
  // runs under the usual one.
  void SetUp() override {
    StoreCommands::SetUp();
    take_store(state_)->connection.set_statement_time_limit(std::chrono::milliseconds(200));
  }
  // Runs the command on a thread of its own and gives its outcome. One that
  // runs on past a generous while is interrupted from here, so that the test
  // fails instead of hanging.
  template <class Command>
  auto bounded(Command command) {
    // Fetched before the thread starts, so that the waiting side need not touch the store's state
    // while the command uses it. SQLite allows sqlite3_interrupt from another thread as long as
    // the connection stays open.
    sqlite3* db = store_handle();
    // The async policy matters: a deferred task would not start until get(), and wait_for would
    // report it as deferred at once, which counts as not ready here.
    auto outcome = std::async(std::launch::async, command);
    // The limit under test is 200 ms, so 60 s leaves room for a slow machine and is reached only
    // when the limit does not work.
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the statement was not interrupted";
      sqlite3_interrupt(db);
    }
    // Waits for the command to end, after an interruption too, so lambdas that capture the test's
    // locals by reference stay valid for the whole run.
    return outcome.get();
  }
  const StoreError ran_too_long_{StoreErrorCode::invalid, std::string(kStatementRanTooLong)};
};

// count(*) gives its row only after the last input row, which does not come here. The query is
// thus stopped inside a single step of the engine, where a check made between rows would not be
// reached.
TEST_F(RunawayStatements, AQueryPastTheLimitIsInterruptedAndTheStoreWorksOn) {
  auto rows = bounded([&] { return query(kEndless); });
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), ran_too_long_);
  EXPECT_FALSE(in_transaction());
  // The next commands run on the same connection, each with a whole limit.
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  EXPECT_EQ(query("SELECT code FROM orders").value(), R"j([{"code":"a"}])j");
  EXPECT_EQ(bounded([&] { return query(kEndless); }).error(), ran_too_long_);
  EXPECT_EQ(query("SELECT count(*) AS n FROM orders").value(), R"j([{"n":1}])j");
}

TEST_F(RunawayStatements, ABatchWithARunawayStatementRollsBack) {
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  // A runaway write (which the engine rolls back itself) and a runaway read
  // (after which the batch rolls back), each after a write that must not stay.
  const std::vector<std::string> runaways = {
      "INSERT INTO orders (code, qty) SELECT 'r' || x, 1 FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
      "SELECT x+1 FROM c) SELECT x FROM c)",
      kEndless,
  };
  for (const std::string& runaway : runaways) {
    SCOPED_TRACE(runaway);
    // The runaway stands between two inserts: 'b' has been written by then and must be undone, and
    // 'c' must not run at all. The query after each round has to show 'a' alone.
    const std::string statements =
        Json::array({Json::array({"INSERT INTO orders (code, qty) VALUES ('b', 2)"}), Json::array({runaway}),
                     Json::array({"INSERT INTO orders (code, qty) VALUES ('c', 3)"})})
            .dump();
    auto outcome = bounded([&] { return batch(statements); });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), ran_too_long_);
    EXPECT_FALSE(in_transaction());
    EXPECT_EQ(query("SELECT code FROM orders").value(), R"j([{"code":"a"}])j");
  }
  // The code column is UNIQUE, so this insert also shows that no 'b' from the two failed batches
  // was left behind.
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('b', 2)"]])j");
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 2);
}

// Batches that write a few times the log's limit, one row to a page.
class LogSize : public StoreCommands {
 protected:
  void SetUp() override {
    StoreCommands::SetUp();
    ok_batch(R"j([["CREATE TABLE bulk (a TEXT NOT NULL)"]])j");
  }
  // The store's write-ahead log file's size, 0 when there is none.
  std::uint64_t log_size() const {
    // Passing an error code keeps file_size from throwing when there is no log, a normal state for
    // a store without recent writes.
    std::error_code missing;
    const std::uint64_t size = std::filesystem::file_size(state_.path.string() + "-wal", missing);
    return missing ? 0 : size;
  }
  std::expected<void, StoreError> run(const std::vector<std::string>& statements) {
    Json items = Json::array();
    // A list holding just the SQL is the form of a statement without parameters.
    for (const std::string& sql : statements) items.push_back(Json::array({sql}));
    return batch(items.dump());
  }
  // A row of 4000 characters nearly fills a page of 4096 bytes, so a second one does not fit
  // beside it. The rows thus take about three times the limit: were the limit 1,048,576 bytes,
  // there would be 768 of them.
  static constexpr std::int64_t kRows = 3 * kLogSizeLimit / 4096;
  // The recursive part has no end of its own. The outer LIMIT is what stops it, after kRows rows.
  const std::string insert_rows_ =
      "INSERT INTO bulk SELECT printf('%.*c', 4000, 'x') FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
      "SELECT x + 1 FROM c) SELECT x FROM c LIMIT " +
      std::to_string(kRows) + ")";
};

TEST_F(LogSize, EveryBatchLeavesTheLogWithinItsLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    bool commits;
    std::int64_t rows_after;
  };
  // The cases run in this order on one table, each starting from the rows the last one left: none,
  // then kRows, the same number after the update and after the rollback, and none after the
  // delete. In the third case the NULL breaks NOT NULL after the rows were added.
  const std::vector<Case> cases = {
      {"rows added", {insert_rows_}, true, kRows},
      {"every row changed", {"UPDATE bulk SET a = a || 'y'"}, true, kRows},
      {"rows added, then rolled back", {insert_rows_, "INSERT INTO bulk VALUES (NULL)"}, false, kRows},
      {"every row deleted", {"DELETE FROM bulk"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.statements).has_value(), c.commits);
    // Checked for the batch that fails as well, since a large transaction can write pages to the
    // log before it is rolled back.
    EXPECT_LE(log_size(), kLogSizeLimit);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bulk"), c.rows_after);
  }
}

TEST_F(LogSize, ALogLeftLargeBeforeTheStoreOpenedIsCutAfterItsFirstBatch) {
  // Drops the store's connection, so that the next command has to open the store anew and finds a
  // log it did not write.
  state_.connection.reset();
  // This connection has to stay open until the batch has run. When the last connection to a
  // database closes, SQLite normally checkpoints and deletes the log, and nothing large would be
  // left to cut.
  OtherConnection writer(state_.path);
  writer.exec(("BEGIN; " + insert_rows_ + "; COMMIT").c_str());
  // Makes sure that the starting point is real: with a small log the check after the batch would
  // pass without any cut.
  ASSERT_GT(log_size(), kLogSizeLimit);
  ok_batch(R"j([["INSERT INTO bulk VALUES ('first')"]])j");
  EXPECT_LE(log_size(), kLogSizeLimit);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bulk"), kRows + 1);
}

// Another process grows the log while the store is open and is done before
// the store's next batch. Its commits run the engine's own checkpoint, so the
// next batch writes the log again from its start and reports only its own few
// frames: the batch must look at the file all the same, also when a query
// came first and read the other process's commits.
TEST_F(LogSize, ALogGrownByAnotherProcessIsCutAfterTheNextBatch) {
  struct Case {
    const char* name;
    bool query_first;
  };
  const std::vector<Case> cases = {{"batch next", false}, {"query, then batch", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the table so that both rounds start alike, and lets the store bring the log within
    // its limit before the other connection writes.
    ok_batch(R"j([["DELETE FROM bulk"]])j");
    ASSERT_LE(log_size(), kLogSizeLimit);
    {
      // The inner block ends the writer before the store's batch. The store's own connection is
      // still open, so the writer is not the last to leave and the large log stays in place.
      OtherConnection writer(state_.path);
      writer.exec(("BEGIN; " + insert_rows_ + "; COMMIT").c_str());
    }
    ASSERT_GT(log_size(), kLogSizeLimit);
    if (c.query_first) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM bulk"), kRows);
    }
    ok_batch(R"j([["INSERT INTO bulk VALUES ('next')"]])j");
    EXPECT_LE(log_size(), kLogSizeLimit);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bulk"), kRows + 1);
  }
}

// The busy handler as the test's own: counts its calls and gives up at once.
int count_busy_call(void* calls, int) {
  // SQLite passes back the pointer given at registration, here the test's counter. Returning 0
  // tells it to stop trying, so a blocked step fails at once as busy.
  ++*static_cast<int*>(calls);
  return 0;
}

TEST_F(LogSize, AReaderElsewhereDefersTheCutToALaterBatchWithoutHoldingUpThisOne) {
  OtherConnection reader(state_.path);
  // A plain BEGIN takes no snapshot yet; the SELECT after it does. From then on the reader needs
  // the log as it stands, so both statements are required to keep it from being cut.
  reader.exec("BEGIN");
  reader.exec("SELECT COUNT(*) FROM bulk");
  // Waiting for the reader would go through the connection's busy handler.
  int busy_calls = 0;
  // Installing a handler replaces the connection's busy time-out, so each wait for a lock would
  // show up in the counter.
  sqlite3_busy_handler(store_handle(), count_busy_call, &busy_calls);
  ASSERT_TRUE(run({insert_rows_}).has_value());
  EXPECT_EQ(busy_calls, 0);
  // The batch succeeds although the log stays over its limit: the limit gives way to a reader and
  // is met again later.
  EXPECT_GT(log_size(), kLogSizeLimit);

  reader.exec("COMMIT");
  // One small row is enough: the cut depends on the size of the file and not on how much this
  // batch wrote.
  ok_batch(R"j([["INSERT INTO bulk VALUES ('last')"]])j");
  EXPECT_LE(log_size(), kLogSizeLimit);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bulk"), kRows + 1);
}

TEST_F(StoreCommands, PreparedStatementsAreKeptUpToSixteenTheLeastRecentlyUsedGoingFirst) {
  auto& cache = state_.connection->cache();
  const std::size_t before = cache.size();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(query("SELECT 1 AS one").has_value());
  // Three runs of the same text add a single entry, so the kept statement is used again instead of
  // being prepared twice more.
  EXPECT_EQ(cache.size(), before + 1);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(query("SELECT " + std::to_string(i) + " AS n").has_value());
  // The 20 texts numbered 0 to 19 overfill the 16 places, which leaves the last sixteen, 4 to 19.
  // Everything older is gone, including 3 and the earlier "SELECT 1 AS one".
  EXPECT_EQ(cache.size(), local_store::StatementCache::kCapacity);
  EXPECT_FALSE(cache.find("SELECT 1 AS one"));
  EXPECT_FALSE(cache.find("SELECT 3 AS n"));
  EXPECT_TRUE(cache.find("SELECT 4 AS n"));
  EXPECT_TRUE(cache.find("SELECT 19 AS n"));
  // The oldest one, used again, outlives the next one kept; queries and
  // batches count as uses alike.
  ASSERT_TRUE(query("SELECT 4 AS n").has_value());
  ok_batch(R"j([["SELECT 20 AS n"]])j");
  // Using 4 again makes 5 the oldest, so keeping 20 pushes out 5. The cache now holds 4, 6 to 19
  // and 20, again sixteen entries.
  EXPECT_EQ(cache.size(), local_store::StatementCache::kCapacity);
  EXPECT_TRUE(cache.find("SELECT 4 AS n"));
  EXPECT_FALSE(cache.find("SELECT 5 AS n"));
  // Taken in order, 5 is new and pushes out 6, then 4 is used again, and then 6 is new in its turn
  // and pushes out 7.
  ok_batch(R"j([["SELECT 5 AS n"], ["SELECT 4 AS n"], ["SELECT 6 AS n"]])j");
  EXPECT_TRUE(cache.find("SELECT 4 AS n"));
  EXPECT_TRUE(cache.find("SELECT 5 AS n"));
  EXPECT_FALSE(cache.find("SELECT 7 AS n"));
}

TEST_F(StoreCommands, InfoTellsTheFileAndTheEngine) {
  ok_batch(R"j([["INSERT INTO orders (code, qty) VALUES ('a', 1)"]])j");
  auto info = local_store_info(state_);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  const std::string path = state_.path.string();
  EXPECT_EQ(info->path, path);
  // The reported size is the database file plus its write-ahead log. The batch above leaves
  // something in the log, as the next check confirms, so a size that counted the main file alone
  // would fail here.
  EXPECT_EQ(info->size_bytes, std::filesystem::file_size(path) + std::filesystem::file_size(path + "-wal"));
  EXPECT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  EXPECT_EQ(info->sqlite_version, sqlite3_libversion());
  EXPECT_EQ(info->journal_mode, "wal");
  EXPECT_EQ(info->synchronous, 2);
  EXPECT_EQ(Json::parse(info->to_json_text()).size(), 5u);
  // The path is put into the expected text as it stands, which holds as long as it has no
  // character that JSON must escape, such as a quote or a backslash.
  EXPECT_TRUE(info->to_json_text().starts_with("{\"path\":\"" + path + "\",\"sizeBytes\":"));
  EXPECT_TRUE(info->to_json_text().ends_with(",\"sqliteVersion\":\"" + info->sqlite_version +
                                             "\",\"journalMode\":\"wal\",\"synchronous\":2}"));
}

// Needs no store, as the record is filled by hand. The keys keep a fixed order here, unlike those
// of query rows, which are sorted by name.
TEST(StoreInfoJson, WritesItsKeysInRecordOrder) {
  StoreInfo info{"/d/x.sqlite3", 12, "3.40.1", "wal", 2};
  EXPECT_EQ(info.to_json_text(),
            R"j({"path":"/d/x.sqlite3","sizeBytes":12,"sqliteVersion":"3.40.1","journalMode":"wal","synchronous":2})j");
}

// The commands as the dispatcher starts them: arguments are read before the
// store is touched, and replies and errors take the page's JSON forms.
class StoreCalls : public local_store::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Gives the command app the same state that the tests inspect, so they can check the
    // connection and count rows after a call.
    commands_.manage(state_);
  }
  // Hands the arguments over as a parsed value. The value() call throws on text that is not JSON,
  // so such texts can be tried only through the other helper.
  fw::Reply call(const char* command, const std::string& args_json) {
    // Parsed as the bridge parses a call body, repeated keys noted.
    auto parsed = support::parse_json_noting_repeats(args_json).value();
    return commands_.run(command, std::move(parsed.value), std::move(parsed.repeated));
  }
  // As the bridge hands over the arguments of the store's commands.
  fw::Reply call_with_text(const char* command, const std::string& args_json) {
    // The text goes over unparsed, so the command itself has to read it, including texts that are
    // not JSON.
    return commands_.run(command, fw::ArgsText{args_json});
  }
  // As a member of the derived class it is destroyed before the inherited state that it was given.
  testing_support::CommandApp commands_;
};

TEST_F(StoreCalls, ArgumentErrorsComeFirstInTheFrameworkForm) {
  // The store cannot be opened; argument errors are still answered as such.
  std::filesystem::create_directories(root_ / "data");
  // Puts a file where the store's folder should be, so that opening the store fails. The temporary
  // stream closes at the end of the statement, so the file is there before the first call.
  std::ofstream(state_.path.parent_path()) << "not a folder";
  const std::string bad = "invalid args `statements` for command `local_store_batch`: ";
  struct Case {
    const char* args;
    std::string error;
  };
  // The two duplicate cases depend on the noted repeated keys, because the parsed value shows just
  // one entry for the key. In the first of them the repeat stands in the second statement, so a
  // check of the first alone would miss it.
  const std::vector<Case> cases = {
      {"{}", bad + "command local_store_batch missing required key statements"},
      {R"j({"statements": {}})j", bad + "invalid type: map, expected a sequence"},
      {R"j({"statements": ["SELECT 1"]})j", bad + "invalid type: string \"SELECT 1\", expected struct Statement"},
      {R"j({"statements": [[]]})j", bad + "invalid length 0, expected struct Statement with 2 elements"},
      {R"j({"statements": [["SELECT 1", [], 3]]})j", bad + "invalid length 3, expected fewer elements in array"},
      {R"j({"statements": [{"params": []}]})j", bad + "missing field `sql`"},
      {R"j({"statements": [{"sql": 1}]})j", bad + "invalid type: integer `1`, expected a string"},
      {R"j({"statements": [{"sql": "SELECT 1", "params": 2}]})j", bad + "invalid type: integer `2`, expected a sequence"},
      {R"j({"statements": [["SELECT 1", null]]})j", bad + "invalid type: null, expected a sequence"},
      {R"j({"statements": [["SELECT 1"], {"sql": "SELECT 1", "sql": "SELECT 2"}]})j", bad + "duplicate field `sql`"},
      {R"j({"statements": [{"params": [], "sql": "SELECT 1", "params": [1]}]})j", bad + "duplicate field `params`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Both ways of handing over the arguments must end in the same message, so a caller cannot
    // tell which reader refused them.
    for (const fw::Reply& reply : {call("local_store_batch", c.args), call_with_text("local_store_batch", c.args)}) {
      EXPECT_FALSE(reply.ok);
      // An argument error is a plain JSON string, whereas an error from the store is an object
      // with a code and a message.
      EXPECT_EQ(Json::parse(reply.json), Json(c.error));
    }
  }
  for (const fw::Reply& reply :
       {call("local_store_query", R"j({"sql": "SELECT 1"})j"), call_with_text("local_store_query", R"j({"sql": "SELECT 1"})j")}) {
    EXPECT_EQ(Json::parse(reply.json),
              Json("invalid args `params` for command `local_store_query`: command local_store_query missing required key params"));
  }
  fw::Reply reply;
  EXPECT_EQ(state_.connection, nullptr);

  // The info command gets past its arguments and does try to open the store, which proves that the
  // store could not be opened during the calls above.
  reply = call("local_store_info", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.json.starts_with(R"j({"code":"io","message":"cannot create )j")) << reply.json;
}

TEST_F(StoreCalls, RepliesCarryValuesAndStoreErrors) {
  fw::Reply reply = call("local_store_batch",
                         R"j({"statements": [["CREATE TABLE t (a TEXT)"], ["INSERT INTO t VALUES (?)", ["x"]]]})j");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  reply = call("local_store_query", R"j({"sql": "SELECT a FROM t", "params": []})j");
  EXPECT_TRUE(reply.ok);
  // The rows stand in the reply as a JSON array and not as a string that holds JSON, so the page
  // need not parse them a second time.
  EXPECT_EQ(reply.json, R"j([{"a":"x"}])j");
  reply = call("local_store_query", R"j({"sql": "UPDATE t SET a = 1", "params": []})j");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"j({"code":"invalid","message":"query accepts SELECT only"})j");
  // Info needs no arguments and accepts null in place of an object.
  reply = call("local_store_info", "null");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(Json::parse(reply.json)["journalMode"], "wal");
}

}  // namespace
}  // namespace local_store

namespace local_store {
namespace {

TEST_F(StoreCalls, ArgumentsReadFromTheirTextRunAsTheirValue) {
  fw::Reply reply = call_with_text(
      "local_store_batch",
      R"j({"statements": [{"sql": "CREATE TABLE t (a TEXT, b INTEGER)"},)j"
      R"j( {"sql": "INSERT INTO t VALUES (?, ?)", "params": ["line\nbreak \"q\" \u00e9\ud83d\ude00", -9223372036854775808]},)j"
      R"j( {"sql": "INSERT INTO t VALUES (?, ?)", "params": ["日本", null]}]})j");
  EXPECT_TRUE(reply.ok) << reply.json;
  reply = call_with_text("local_store_query", R"j({"sql": "SELECT a, b FROM t WHERE a <> ? ORDER BY rowid", "params": [""]})j");
  EXPECT_TRUE(reply.ok);
  // Both sides are parsed before they are compared, so it does not matter whether a character was
  // written as an escape or as itself. The filter a <> '' lets both rows through.
  EXPECT_EQ(Json::parse(reply.json),
            Json::parse(R"j([{"a":"line\nbreak \"q\" \u00e9\ud83d\ude00","b":-9223372036854775808},{"a":"日本","b":null}])j"));
  // Forms read from the value give the same answers.
  for (const char* args : {R"j({"sql": "SELECT COUNT(*) AS n FROM t WHERE b IS ?", "params": [null], "other": 1})j",
                           R"j({"sql": "SELECT COUNT(*) AS n FROM t WHERE b IS ?", "params": [null]})j"}) {
    // IS matches null with null, where = would match nothing, so the one row without a number is
    // counted. The extra key in the first text is what the text reader declines.
    EXPECT_EQ(call_with_text("local_store_query", args).json, R"j([{"n":1}])j") << args;
  }
  reply = call_with_text("local_store_query", R"j({"sql": "SELECT ?", "params": [1.5]})j");
  // A number with a fraction is declined by the text reader, so the value reader has to supply the
  // error, and the reply must be the same as when the value was passed in the first place.
  EXPECT_EQ(reply.json, call("local_store_query", R"j({"sql": "SELECT ?", "params": [1.5]})j").json);
  EXPECT_FALSE(reply.ok);
  reply = call_with_text("local_store_batch", R"j({"statements": [["INSERT INTO t VALUES (?, ?)", ["x", 1]]]})j");
  EXPECT_TRUE(reply.ok) << reply.json;
  // Two rows from the first batch and one from the statement in list form, which also goes by way
  // of the value.
  EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 3);

  // The bridge checks only the structure of the text it keeps: a text that
  // is no JSON is refused here, with the parse's error, and runs nothing.
  for (const char* args : {R"j({"statements": [{"sql": "DELETE FROM t", "params": [01]}]})j",
                           "{\"statements\": [{\"sql\": \"DELETE FROM t\xFF\"}]}",
                           R"j({"statements": [{"sql": "DELETE FROM t"} {"sql": "DELETE FROM t"}]})j"}) {
    // The texts break JSON in three ways: a number with a leading zero, the byte FF inside a
    // string, and a missing comma between two statements.
    reply = call_with_text("local_store_batch", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(Json::parse(reply.json), Json(support::parse_json(args).error())) << args;
    // Kept by a window's bridge, such a text is refused as that bridge
    // refuses the whole message it stands in.
    const std::string message = R"j({"key":"K","cmd":"local_store_batch","args":)j" + std::string(args) + "}";
    auto read = fw::read_keyed_call(commands_.app(), message, "K");
    ASSERT_TRUE(read && *read) << args;
    // The body still being text shows that the bridge let the broken arguments through unparsed,
    // so it is the command that has to refuse them.
    ASSERT_NE(std::get_if<fw::ArgsText>(&(*read)->body), nullptr) << args;
    reply = commands_.run("local_store_batch", std::move((*read)->body));
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(Json::parse(reply.json),
              Json("the message is not JSON: " + support::parse_json_noting_repeats(message).error()))
        << args;
  }
  // Read alone, a text skips a leading byte-order mark; inside the message
  // the mark is no JSON, so the bridge refuses the message before any
  // command reads it.
  const std::string marked = "{\"key\":\"K\",\"cmd\":\"local_store_batch\",\"args\":\xEF\xBB\xBF\"statements\"}";
  auto read = fw::read_keyed_call(commands_.app(), marked, "K");
  ASSERT_TRUE(read);
  // The outer result is there but the inner one holds an error: the message is refused at this
  // point, with no call to run.
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error(), "the message is not JSON: " + support::parse_json_noting_repeats(marked).error());
  // Each refused text carried a DELETE for the whole table, so three rows still present means that
  // none of them ran, not even a statement that came before the broken part.
  EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 3);
}

}  // namespace
}  // namespace local_store
