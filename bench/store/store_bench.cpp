// The local store's commands (the page's call message in, JSON reply text
// out) against the raw SQLite C API doing the same work (the floor) and
// better-sqlite3 on Node (same statements and pragmas), on one seeded
// database copied per subject. Prints the median time of each workload;
// for ours also the time until the reply was handed over, which is what the
// page waits for (the call's teardown follows it), and the reading of the
// message up to the command's arguments.
//
//   store_bench <folder> [scale [workload...]]
//
// The folder is where the database files go: a RAM-backed folder (/dev/shm/x)
// or one on disk. `scale` multiplies the iteration counts (default 1). Named
// workloads run alone (all by default), as when profiling one of them.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/command_table.hpp"
#include "app/store_inputs.hpp"
#include "framework/core/app.hpp"
#include "framework/core/call_message.hpp"
#include "framework/headless/headless_backend.hpp"
#include "local_store/store_args.hpp"
#include "local_store/store_state.hpp"
#include "support/json.hpp"

namespace {

using support::Json;
using Clock = std::chrono::steady_clock;

// Seeded keys run from ord-000000000 to ord-000099999; point_params and range_params wrap their
// numbers by this count so that they stay on existing rows.
constexpr int kSeedRows = 100000;
// Seeded row i gets this value plus i * 1000, which lets range_params work out its bounds without
// asking the database.
constexpr std::int64_t kSeedCreatedAt = 1700000000000;
constexpr const char* kStatuses[] = {"open", "paid", "void", "refunded"};

struct Workload {
  std::string name;
  int iterations;
};

// The counts are those for scale 1. The names are also matched as text in Plan and is_batch, where
// an unlisted name falls through to the aggregate query, so a new workload needs a branch there
// too.
const std::vector<Workload> kWorkloads = {
    {"batch_1_insert", 400}, {"batch_100_inserts", 60}, {"order_save", 400},
    {"point_query", 4000},   {"range_500_rows", 400},   {"aggregate", 20},
};

Json read_workloads() {
  std::ifstream in(ORLENTA_STORE_BENCH_WORKLOADS);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Nine digits with leading zeros make the text order of the keys equal to their number order: 42
// with the prefix ord gives ord-000000042.
std::string order_key(const char* prefix, std::int64_t n) {
  char key[32];
  std::snprintf(key, sizeof key, "%s-%09lld", prefix, static_cast<long long>(n));
  return key;
}

// The parameters of each workload's statements, the same for every subject.
Json new_order_params(std::int64_t n) {
  // The values follow the placeholder order of insert_order, the one seed() binds by position. For
  // n = 7 they begin with new-000000007, till-3, open, 7, 1800000000007. The last seeded time is
  // 1700099999000, so the new rows lie far beyond the bounds that range_params makes.
  return Json::array({order_key("new", n), "till-" + std::to_string(n % 4), "open", n % 50000, 1800000000000 + n,
                      "bench order"});
}
Json item_params(std::int64_t n, int j) {
  // For n = 7 and j = 2 this gives new-000000007, sku-9, 3 and 300. The key must be the one
  // new_order_params makes for the same n.
  return Json::array({order_key("new", n), "sku-" + std::to_string((n + j) % 500), j + 1, 100 * (j + 1)});
}
Json till_params(std::int64_t n) { return Json::array({order_key("new", n), "till-" + std::to_string(n % 4)}); }
// 7919 shares no factor with 100000, so the keys jump about the table and none repeats within
// 100000 iterations: i = 13 gives 102947 % 100000, which is ord-000002947.
Json point_params(std::int64_t i) { return Json::array({order_key("ord", (i * 7919) % kSeedRows)}); }
Json range_params(std::int64_t i) {
  // The start is at most 99499, so the last row of the span, start + 499, is at most 99998 and
  // still seeded. With both ends counted the bounds cover 500 rows, one per 1000 units of time.
  std::int64_t start = (i * 1237) % (kSeedRows - 500);
  return Json::array({kSeedCreatedAt + start * 1000, kSeedCreatedAt + (start + 499) * 1000});
}

// Statements of one iteration of a workload: (sql, params) pairs.
using Statements = std::vector<std::pair<std::string, Json>>;

// Holds the statement texts by reference, so the Json must outlive the plan. next_order runs on
// through the batch workloads, warm-up included, so no new order key is handed out twice in a run.
struct Plan {
  const Json& sql;
  std::int64_t next_order = 0;

  Statements batch(const std::string& workload) {
    Statements out;
    if (workload == "batch_1_insert" || workload == "batch_100_inserts") {
      int count = workload == "batch_1_insert" ? 1 : 100;
      for (int k = 0; k < count; ++k) {
        std::int64_t n = next_order++;
        out.emplace_back(sql["insert_order"], new_order_params(n));
      }
    } else {
      // order_save: one order, three items and one till update, five statements that share the
      // same n and so the same order key.
      std::int64_t n = next_order++;
      out.emplace_back(sql["insert_order"], new_order_params(n));
      for (int j = 0; j < 3; ++j) out.emplace_back(sql["insert_item"], item_params(n, j));
      out.emplace_back(sql["update_till"], till_params(n));
    }
    return out;
  }
  std::pair<std::string, Json> query(const std::string& workload, std::int64_t i) {
    if (workload == "point_query") return {sql["point"], point_params(i)};
    if (workload == "range_500_rows") return {sql["range"], range_params(i)};
    return {sql["aggregate"], Json::array()};
  }
};

// Decides between Plan::batch and Plan::query, and later between the two commands, so it must list
// exactly the names that Plan::batch builds.
bool is_batch(const std::string& workload) {
  return workload == "batch_1_insert" || workload == "batch_100_inserts" || workload == "order_save";
}

// Takes its own copy because sorting reorders it. The samples must not be empty; for an even count
// the upper of the two middle values is returned, so 400 samples give index 200.
double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// DONE and ROW are accepted beside OK so that results of sqlite3_step can be passed in too.
// Anything else ends the program, since timings after a failed statement would mean nothing.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

void seed(const std::filesystem::path& path, const Json& sql) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open seed");
  // WAL mode is stored in the database file, so the copies inherit it. It has to be set before
  // BEGIN, as SQLite cannot switch to WAL inside a transaction.
  exec(db, "PRAGMA journal_mode=WAL");
  // One transaction around the schema and all the rows, so that seeding pays for one commit and
  // not for 100000.
  exec(db, "BEGIN");
  for (const Json& statement : sql["schema"]) exec(db, statement.get<std::string>());
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, sql["insert_order"].get<std::string>().c_str(), -1, &insert, nullptr), db, "seed");
  for (int i = 0; i < kSeedRows; ++i) {
    std::string key = order_key("ord", i);
    std::string till = "till-" + std::to_string(i % 4);
    std::string note = "seed order " + std::to_string(i);
    // key, till and note end with this pass of the loop while the bindings live on in the
    // statement, so SQLite is told to copy them. The status below points to constant text and
    // needs no copy.
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, till.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, kStatuses[i % 4], -1, SQLITE_STATIC);
    // 37 shares no factor with 100000, so each value from 0 to 99999 occurs once, out of step with
    // the row order: row 3000 gets 111000 % 100000 = 11000.
    sqlite3_bind_int64(insert, 4, (i * 37LL) % 100000);
    sqlite3_bind_int64(insert, 5, kSeedCreatedAt + i * 1000LL);
    sqlite3_bind_text(insert, 6, note.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(insert), db, "seed insert");
    // A statement that has been stepped must be reset before it accepts new bindings.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The four tills that i % 4 and n % 4 refer to, so till_params has a row to match.
  for (int t = 0; t < 4; ++t) exec(db, "INSERT INTO tills VALUES ('till-" + std::to_string(t) + "', NULL, 0)");
  exec(db, "COMMIT");
  // Moves everything from the write-ahead log into the main file and empties the log. Only the
  // main file is copied for the subjects, so this must come after the commit and before the
  // copying.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// One iteration of a workload: the statements, and the same work as the
// argument text of our command.
struct Iteration {
  bool batch = false;
  Statements statements;  // a query is its one statement
  std::string message;    // as the page's bridge sends the call
};

// Builds the work once, outside the timings, in two forms: the statements for Raw and the same
// statements as message text for Ours. A batch uses up order numbers from the plan; a query
// depends on i alone.
Iteration make_iteration(Plan& plan, const std::string& workload, std::int64_t i) {
  Iteration it;
  it.batch = is_batch(workload);
  Json args;
  if (it.batch) {
    it.statements = plan.batch(workload);
    Json statements = Json::array();
    for (auto& [text, params] : it.statements) statements.push_back({{"sql", text}, {"params", params}});
    args = Json{{"statements", statements}};
  } else {
    it.statements.push_back(plan.query(workload, i));
    args = Json{{"sql", it.statements[0].first}, {"params", it.statements[0].second}};
  }
  // Joined by hand so that cmd stands ahead of args, as in
  // {"cmd":"local_store_query","args":{"sql":...,"params":[...]}}. The args are already JSON text
  // and go in without quotes.
  it.message = R"({"cmd":")" + std::string(it.batch ? "local_store_batch" : "local_store_query") +
               R"(","args":)" + support::dump_compact(args) + "}";
  return it;
}

// --- our commands: the call message in, reply text out -----------------------

struct Ours {
  std::unique_ptr<fw::App> app;
  std::shared_ptr<local_store::LocalStoreState> state = std::make_shared<local_store::LocalStoreState>();
  // Looked up once, so that finding the command is not part of a timed run. The result is used
  // directly, so both names have to be in the table.
  fw::CommandStart batch_start = app::kCommands.find("local_store_batch")->start;
  fw::CommandStart query_start = app::kCommands.find("local_store_query")->start;
  std::string reply;

  explicit Ours(const std::filesystem::path& path) {
    app =
        fw::Builder{}.commands(app::kCommands).build(fw::AppContext{}, std::make_unique<fw::HeadlessBackend>()).value();
    state->path = path;
    app->manage_shared(state);
  }

  // Runs one call and returns when its reply was handed over: the call's
  // teardown comes after it (in the program, on the task's thread while the
  // page already has the reply).
  // Kept out of line, as Raw::run is, so that a profiler sees each subject whole
  // (valgrind --tool=callgrind --toggle-collect='*Ours::run*').
  [[gnu::noinline]] Clock::time_point run(const Iteration& it) {
    // Starts with ok false, so a command that returns without having replied is treated as failed.
    // The returned time lets the caller split the span into the part up to the reply and the
    // teardown after it.
    Replied replied;
    call(it, replied);
    if (!replied.ok) {
      std::fprintf(stderr, "%s failed: %s\n", it.batch ? "local_store_batch" : "local_store_query", reply.c_str());
      std::exit(1);
    }
    return replied.at;
  }

  // Everything from the message to the command's arguments.
  void read_args(const Iteration& it) {
    // Repeats the first part of a call, from parsing the message to taking the typed arguments,
    // and drops the result without touching the database. Its time is what the report subtracts
    // from the full call.
    fw::NativeCall call = bridged(it);
    const bool read = it.batch ? app::BatchInput::take(call).has_value() : app::QueryInput::take(call).has_value();
    if (!read) std::exit(1);
  }

 private:
  struct Replied {
    Clock::time_point at;
    bool ok = false;
  };

  // The call as the window's bridge makes it from the page's message.
  fw::NativeCall bridged(const Iteration& it) {
    // Used by both run and read_args, so the separately timed reading goes through the same
    // parsing as the real call. A message that cannot be read ends the program.
    fw::NativeCall call;
    auto message = fw::parse_call_message(*app, it.message);
    if (!message) std::exit(1);
    call.command = message->parsed.value["cmd"].get<std::string>();
    if (!fw::take_call_args(*app, it.message, *message, call, "")) std::exit(1);
    return call;
  }

  void call(const Iteration& it, Replied& replied) {
    fw::NativeCall call = bridged(it);
    call.webview = fw::WebviewRef(app.get(), "main");
    // The handler writes through references to run's local and to the reply member, so the reply
    // has to arrive before the start function returns.
    call.reply = fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([&](fw::Reply r) {
      // The clock is read before the reply text is moved, so storing the text does not count
      // towards the time to reply.
      replied = Replied{Clock::now(), r.ok};
      reply = std::move(r.json);
    }));
    (it.batch ? batch_start : query_start)(call);
  }
};

// --- the raw C API: prepared statements kept, values read and dropped -------

struct Raw {
  sqlite3* db = nullptr;
  // Keyed by the SQL text, so each distinct statement is compiled once, during its first use, and
  // reused in later iterations.
  std::map<std::string, sqlite3_stmt*> statements;
  std::int64_t sink = 0;

  explicit Raw(const std::filesystem::path& path) {
    // NOMUTEX leaves out the connection's locking, which requires that one thread at a time uses
    // it; here that is the main thread.
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db, "open");
    exec(db, "PRAGMA journal_mode=WAL");
    // In WAL mode FULL syncs the log at every commit, so on a real disk the batch workloads are
    // dominated by that wait.
    exec(db, "PRAGMA synchronous=FULL");
  }
  ~Raw() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& [text, s] : statements) sqlite3_finalize(s);
    sqlite3_close(db);
  }

  sqlite3_stmt* statement(const std::string& sql) {
    // A new key gets a null slot, which marks it as not yet prepared. The reference stays good
    // while the map grows, so it can be filled in place.
    auto& slot = statements[sql];
    if (slot == nullptr) {
      check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr), db, sql.c_str());
    }
    return slot;
  }
  void bind(sqlite3_stmt* s, const Json& params) {
    for (std::size_t k = 0; k < params.size(); ++k) {
      int position = static_cast<int>(k + 1);
      if (params[k].is_string()) {
        const auto& text = params[k].get_ref<const std::string&>();
        // STATIC means no copy: the text must stay alive until the step is done, which holds
        // because the Iteration outlives the run. Resetting keeps the old pointers bound, so a
        // statement has to be bound afresh before it is stepped again.
        sqlite3_bind_text(s, position, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_int64(s, position, params[k].get<std::int64_t>());
      }
    }
  }
  void step_done(sqlite3_stmt* s) {
    check(sqlite3_step(s), db, "step");
    sqlite3_reset(s);
  }
  void read_rows(sqlite3_stmt* s) {
    int rc;
    int columns = sqlite3_column_count(s);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        // The type is asked first because reading a value as text may convert it. For the rest,
        // column_text comes before column_bytes so that the length is that of the text; a NULL
        // value gives no text and adds nothing.
        if (sqlite3_column_type(s, c) == SQLITE_INTEGER) {
          sink += sqlite3_column_int64(s, c);
        } else if (sqlite3_column_text(s, c) != nullptr) {
          sink += sqlite3_column_bytes(s, c);
        }
      }
    }
    // The loop ends on DONE or on an error, and this tells them apart before the reset.
    check(rc, db, "query");
    sqlite3_reset(s);
  }

  [[gnu::noinline]] void run(const Iteration& it) {
    if (it.batch) {
      // IMMEDIATE takes the write lock at the start and not at the first insert. The whole batch
      // shares one commit, so 100 inserts pay for one sync.
      step_done(statement("BEGIN IMMEDIATE"));
      for (auto& [text, params] : it.statements) {
        sqlite3_stmt* s = statement(text);
        bind(s, params);
        step_done(s);
      }
      step_done(statement("COMMIT"));
    } else {
      sqlite3_stmt* s = statement(it.statements[0].first);
      bind(s, it.statements[0].second);
      read_rows(s);
    }
  }
};

// --- better-sqlite3 on Node, one iteration per request ------------------------

class NodePeer {
 public:
  explicit NodePeer(const std::filesystem::path& database) {
    int to_node[2];
    int from_node[2];
    // Leaving early keeps the members at their defaults: version() stays empty, and run_subjects
    // then passes over this subject.
    if (::pipe(to_node) != 0 || ::pipe(from_node) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads requests on its standard input and answers on its standard output. It must
    // also drop the parent's ends: while it held the write end of its own input, it could not see
    // end of file there.
    posix_spawn_file_actions_adddup2(&actions, to_node[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_node[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_node[1]);
    posix_spawn_file_actions_addclose(&actions, from_node[0]);
    std::string script = ORLENTA_STORE_BENCH_NODE_SCRIPT;
    std::string workloads = ORLENTA_STORE_BENCH_WORKLOADS;
    std::string db = database.string();
    // These are pointers into the three local strings above, which therefore have to live until
    // the spawn has returned.
    char* argv[] = {const_cast<char*>("node"), script.data(), workloads.data(), db.data(), nullptr};
    int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_node[0]);
    ::close(from_node[1]);
    if (rc != 0) {
      ::close(to_node[1]);
      ::close(from_node[0]);
      pid_ = -1;
      return;
    }
    in_ = ::fdopen(to_node[1], "w");
    out_ = ::fdopen(from_node[0], "r");
    version_ = request("version");
  }
  ~NodePeer() {
    // Closing the child's input first tells it that no more requests will come. Waiting first
    // could block for good, with the child waiting for a line and this side waiting for the child.
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  // Empty when Node or better-sqlite3 is missing (see setup-node.sh).
  const std::string& version() const { return version_; }

  // The time is the number in the child's answer, not one taken here, so the trip through the
  // pipes is not added by this side. A request is one line, such as point_query 12.
  double run(const std::string& workload, std::int64_t i) {
    std::string answer = request(workload + " " + std::to_string(i));
    if (answer.empty()) {
      std::fprintf(stderr, "better-sqlite3 failed on %s\n", workload.c_str());
      std::exit(1);
    }
    return std::atof(answer.c_str());
  }

 private:
  std::string request(const std::string& line) {
    if (in_ == nullptr || out_ == nullptr) return "";
    std::fprintf(in_, "%s\n", line.c_str());
    // Without the flush the line would stay in the stdio buffer, and both sides would wait for
    // each other in the read below.
    std::fflush(in_);
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, out_) == nullptr) return "";
    std::string answer(buffer);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::string version_;
};

// Microseconds by workload name. node has an entry just when Node took part, so it must be looked
// up with find, while the other maps are filled for each workload that ran.
struct Medians {
  std::map<std::string, double> ours, to_reply, args, raw, node;
};

// The three subjects take turns on every iteration (their order rotating), so
// that all meet the same load of the machine; our reading of the message up
// to the command's arguments is timed on its own as well.
Medians run_subjects(Ours& ours, Raw& raw, NodePeer& node, const Json& sql, double scale,
                     const std::vector<Workload>& workloads) {
  Plan plan{sql};
  Medians medians;
  auto timed = [](auto&& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  for (const Workload& w : workloads) {
    // At least five samples whatever the scale: aggregate at scale 0.1 would give 2 and gets 5. A
    // tenth more goes to warm-up, so 400 iterations mean 440 rounds with the first 40 dropped.
    int iterations = std::max(5, static_cast<int>(w.iterations * scale));
    int warm_up = std::max(1, iterations / 10);
    std::vector<double> ours_samples, to_reply_samples, args_samples, raw_samples, node_samples;
    for (int i = 0; i < warm_up + iterations; ++i) {
      Iteration it = make_iteration(plan, w.name, i);
      double ours_us = 0;
      double to_reply_us = 0;
      double raw_us = 0;
      double node_us = 0;
      for (int turn = 0; turn < 3; ++turn) {
        // Round 0 runs ours, raw, Node; round 1 raw, Node, ours; round 2 Node, ours, raw. Over
        // three rounds each subject has been first, second and last once.
        switch ((i + turn) % 3) {
          case 0: {
            const auto start = Clock::now();
            const auto replied = ours.run(it);
            ours_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            // Measured from the same start as the full time, so the difference between the two is
            // the teardown.
            to_reply_us = std::chrono::duration<double, std::micro>(replied - start).count();
            break;
          }
          case 1: raw_us = timed([&] { raw.run(it); }); break;
          default:
            if (!node.version().empty()) node_us = node.run(w.name, i);
        }
      }
      // Outside the rotation, after the three turns, so that the extra parsing does not come
      // between two subjects.
      double args_us = timed([&] { ours.read_args(it); });
      // Skipped after the work is done: the rows a warm-up round inserted stay in the databases,
      // and the order numbers go on from there.
      if (i < warm_up) continue;
      ours_samples.push_back(ours_us);
      to_reply_samples.push_back(to_reply_us);
      raw_samples.push_back(raw_us);
      args_samples.push_back(args_us);
      node_samples.push_back(node_us);
    }
    medians.ours[w.name] = median_us(std::move(ours_samples));
    medians.to_reply[w.name] = median_us(std::move(to_reply_samples));
    medians.raw[w.name] = median_us(std::move(raw_samples));
    medians.args[w.name] = median_us(std::move(args_samples));
    if (!node.version().empty()) medians.node[w.name] = median_us(std::move(node_samples));
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_bench <folder> [scale [workload...]]\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  // Text that is no number reads as 0, which leaves each workload at the minimum of five
  // iterations.
  double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::vector<Workload> workloads;
  for (int a = 3; a < argc; ++a) {
    // Names are checked before any file is made, so a misspelt one ends the program without
    // seeding.
    auto known = std::ranges::find(kWorkloads, std::string_view(argv[a]), &Workload::name);
    if (known == kWorkloads.end()) {
      std::fprintf(stderr, "unknown workload %s\n", argv[a]);
      return 2;
    }
    workloads.push_back(*known);
  }
  if (workloads.empty()) workloads = kWorkloads;
  std::filesystem::create_directories(folder);
  Json sql = read_workloads();

  std::filesystem::path seeded = folder / "seed.sqlite3";
  seed(seeded, sql);
  auto copy_of = [&](const char* name) {
    std::filesystem::path path = folder / name;
    // copy_file fails if its target exists, so leftovers of an earlier run go first. An old -wal
    // or -shm must go too, since SQLite would look at them when opening the new copy.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    std::filesystem::copy_file(seeded, path);
    return path;
  };

  Medians medians;
  std::string node_version;
  {
    // Each subject writes to its own copy, so the same order keys can be inserted by all three.
    // The enclosing block ends their lives, and with them the open connections and the Node
    // process, before the files are deleted below.
    Ours ours(copy_of("ours.sqlite3"));
    Raw raw(copy_of("raw.sqlite3"));
    NodePeer node(copy_of("node.sqlite3"));
    node_version = node.version().empty() ? "not installed (run bench/store/setup-node.sh)" : node.version();
    medians = run_subjects(ours, raw, node, sql, scale, workloads);
  }

  std::printf("folder %s, %d seeded orders, medians in microseconds\n", folder.c_str(), kSeedRows);
  std::printf("SQLite: ours and raw %s, better-sqlite3 %s\n", sqlite3_libversion(), node_version.c_str());
  std::printf("%-18s %10s %9s %9s %10s %14s %9s %10s %13s %16s\n", "workload", "ours", "to reply", "(args)",
              "raw C", "better-sqlite3", "ours/raw", "reply/raw", "ours/bsqlite3", "(ours-args)/raw");
  for (const Workload& w : workloads) {
    // The dash stays in both columns when Node did not take part.
    char node_median[32] = "-";
    char node_ratio[32] = "-";
    if (auto it = medians.node.find(w.name); it != medians.node.end()) {
      std::snprintf(node_median, sizeof node_median, "%.1f", it->second);
      std::snprintf(node_ratio, sizeof node_ratio, "%.2f", medians.ours[w.name] / it->second);
    }
    double total = medians.ours[w.name];
    double to_reply = medians.to_reply[w.name];
    double args = medians.args[w.name];
    double raw = medians.raw[w.name];
    // With ours at 30, args at 5 and raw at 20, ours/raw prints 1.50 and the last column (30 - 5)
    // / 20 = 1.25, the cost once the reading of the message is left out.
    std::printf("%-18s %10.1f %9.1f %9.1f %10.1f %14s %9.2f %10.2f %13s %16.2f\n", w.name.c_str(), total, to_reply,
                args, raw, node_median, total / raw, to_reply / raw, node_ratio, (total - args) / raw);
  }
  for (const char* name : {"seed.sqlite3", "ours.sqlite3", "raw.sqlite3", "node.sqlite3"}) {
    // Removing a file that is not there is no error, so the suffixes need no check first.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(folder / (std::string(name) + suffix));
  }
  return 0;
}
