/*
 * Keeps named JSON objects in memory, each backed by a file in the folder that the folder source
 * gives. The calls that read or change keys go through `with_store`, which takes the lock and
 * opens the store on first use. Changes build a complete new object and pass it to `replace`,
 * which writes the file before it touches memory. Once a store is loaded, reads are answered from
 * memory, so an outside edit of the file is seen after `reload`, and the next change overwrites
 * it.
 */
#include "framework/services/key_value_store.hpp"

#include <cerrno>
#include <system_error>

#include "support/files.hpp"

namespace fw {
namespace {

using support::Json;

constexpr std::size_t kMaxStoreName = 128;
// Limit for reading a store back: 64 * 1024 * 1024 = 67,108,864 bytes.
constexpr std::size_t kMaxStoreFile = 64 * 1024 * 1024;
constexpr std::string_view kExtension = ".json";

bool store_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

// The character set has no slash, so an accepted name stays a single path component. "a.json"
// passes (6 characters against the 5 of the extension); ".json" fails both the length and the
// leading dot test.
bool valid_store_name(std::string_view name) {
  return name.size() > kExtension.size() && name.size() <= kMaxStoreName && name.ends_with(kExtension) &&
         name.front() != '.' && std::ranges::all_of(name, store_name_character);
}

std::expected<std::filesystem::path, std::string> KeyValueStores::file_of(std::string_view name) const {
  if (!valid_store_name(name)) {
    return std::unexpected("the store name " + quoted(name) +
                           " is not allowed: use a file name ending in .json, made of letters, digits, "
                           "'.', '_' and '-', not starting with '.'");
  }
  // The folder is asked for on each call and its failure is passed on, so a store cannot be read
  // or written while the folder is unknown.
  auto folder = folder_();
  if (!folder) return std::unexpected(folder.error());
  return *folder / name;
}

std::expected<Json, std::string> KeyValueStores::read(std::string_view name, const Json& defaults) const {
  auto path = file_of(name);
  if (!path) return std::unexpected(path.error());
  auto text = support::read_file_limited(*path, kMaxStoreFile);
  if (!text) {
    // A missing file is the one read error that counts as a new store. It is recognised by its
    // text, so this comparison holds as long as `read_file_limited` words its errors with
    // `c_locale_error_text`. Other failures must not yield the defaults, or the next change would
    // write them over existing data.
    if (text.error() == support::c_locale_error_text(ENOENT)) return defaults;
    return std::unexpected("the store file " + path->string() + " could not be read: " + text.error());
  }
  auto parsed = support::parse_json(*text);
  if (!parsed) {
    return std::unexpected("the store file " + path->string() + " is not valid JSON (" + parsed.error() +
                           "); it was left as it is");
  }
  // Valid JSON such as `[1]` or `3` is refused here, since the other methods look up keys in
  // `values`.
  if (!parsed->is_object()) {
    return std::unexpected("the store file " + path->string() + " does not hold a JSON object; it was left as it is");
  }
  return std::move(*parsed);
}

std::expected<void, std::string> KeyValueStores::write(std::string_view name, const Json& values) const {
  auto path = file_of(name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // The data folder may not exist before the first write. A folder that is already there is not an
  // error.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected("the store file " + path->string() + " could not be written: " + ec.message());
  auto written = support::write_file_atomic(*path, support::dump_compact(values));
  if (!written)
    return std::unexpected("the store file " + path->string() + " could not be written: " + written.error());
  return {};
}

// The pointer stays good while other stores are added, because map nodes do not move. A store
// opened this way has an empty object as its defaults, so a later `reset` empties it.
std::expected<KeyValueStores::Store*, std::string> KeyValueStores::open(std::string_view name) {
  if (auto it = stores_.find(name); it != stores_.end()) return &it->second;
  auto values = read(name, Json::object());
  if (!values) return std::unexpected(values.error());
  auto [it, inserted] = stores_.emplace(std::string(name), Store{std::move(*values), Json::object()});
  return &it->second;
}

// Memory changes after the file is written: when the write fails, the store keeps its old values
// and the caller gets the error. `values` is a copy of its own, so callers may pass the store's
// current values or defaults.
StoreResult KeyValueStores::replace(Store& store, std::string_view name, Json values, Json answer) {
  if (auto written = write(name, values); !written) return std::unexpected(written.error());
  store.values = std::move(values);
  return answer;
}

StoreResult KeyValueStores::load(std::string_view name, std::optional<Json> defaults) {
  std::lock_guard lock(mutex_);
  // A store that is already loaded keeps its values and defaults; the ones given here are then
  // ignored, even if they are not an object. Defaults therefore count when `load` comes before the
  // first use.
  if (stores_.contains(name)) return Json(std::string(name));
  Json initial = defaults.value_or(Json::object());
  if (!initial.is_object()) return std::unexpected(std::string("the defaults of a store must be a JSON object"));
  auto values = read(name, initial);
  if (!values) return std::unexpected(values.error());
  // The defaults are kept in memory and not written here; the file appears with the first change
  // or `save`.
  stores_.emplace(std::string(name), Store{std::move(*values), std::move(initial)});
  return Json(std::string(name));
}

StoreResult KeyValueStores::get_store(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!stores_.contains(name)) return Json(nullptr);
  return Json(std::string(name));
}

StoreResult KeyValueStores::set(std::string_view name, const std::string& key, Json value) {
  return with_store(name, [&](Store& store) {
    // The change is made on a copy, so a failed write leaves the loaded store as it was.
    Json values = store.values;
    values[key] = std::move(value);
    return replace(store, name, std::move(values), nullptr);
  });
}

StoreResult KeyValueStores::get(std::string_view name, const std::string& key) {
  return with_store(name, [&](Store& store) -> StoreResult {
    auto it = store.values.find(key);
    return it == store.values.end() ? Json(nullptr) : *it;
  });
}

StoreResult KeyValueStores::has(std::string_view name, const std::string& key) {
  return with_store(name, [&](Store& store) -> StoreResult { return Json(store.values.contains(key)); });
}

StoreResult KeyValueStores::remove(std::string_view name, const std::string& key) {
  return with_store(name, [&](Store& store) -> StoreResult {
    // An absent key answers false without rewriting the file.
    if (!store.values.contains(key)) return Json(false);
    Json values = store.values;
    values.erase(key);
    return replace(store, name, std::move(values), true);
  });
}

StoreResult KeyValueStores::clear(std::string_view name) {
  // The defaults survive a clear, so `reset` can still bring them back.
  return with_store(name, [&](Store& store) { return replace(store, name, Json::object(), nullptr); });
}

StoreResult KeyValueStores::reset(std::string_view name) {
  return with_store(name, [&](Store& store) { return replace(store, name, store.defaults, nullptr); });
}

StoreResult KeyValueStores::keys(std::string_view name) {
  return with_store(name, [](Store& store) -> StoreResult {
    Json out = Json::array();
    // `keys`, `values` and `entries` walk the same object in the same order, so their results
    // match by position if nothing changes in between.
    for (const auto& [key, value] : store.values.items()) out.push_back(key);
    return out;
  });
}

StoreResult KeyValueStores::values(std::string_view name) {
  return with_store(name, [](Store& store) -> StoreResult {
    Json out = Json::array();
    for (const auto& [key, value] : store.values.items()) out.push_back(value);
    return out;
  });
}

StoreResult KeyValueStores::entries(std::string_view name) {
  return with_store(name, [](Store& store) -> StoreResult {
    Json out = Json::array();
    for (const auto& [key, value] : store.values.items()) out.push_back(Json::array({key, value}));
    return out;
  });
}

StoreResult KeyValueStores::length(std::string_view name) {
  return with_store(name, [](Store& store) -> StoreResult { return Json(store.values.size()); });
}

StoreResult KeyValueStores::reload(std::string_view name) {
  // `with_store` is not used here: it would open an unloaded store and the file would then be read
  // twice. The lock is not recursive, so nothing below may take it again.
  std::lock_guard lock(mutex_);
  auto it = stores_.find(name);
  if (it == stores_.end()) {
    auto store = open(name);
    if (!store) return std::unexpected(store.error());
    return Json(nullptr);
  }
  // With the file gone, the store goes back to its defaults. When reading fails, the values in
  // memory stay.
  auto values = read(name, it->second.defaults);
  if (!values) return std::unexpected(values.error());
  it->second.values = std::move(*values);
  return Json(nullptr);
}

StoreResult KeyValueStores::save(std::string_view name) {
  return with_store(name, [&](Store& store) { return replace(store, name, store.values, nullptr); });
}

}  // namespace fw
