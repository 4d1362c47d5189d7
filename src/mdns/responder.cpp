/*
 * Finds and announces services over multicast DNS with an Avahi server that runs on its own event
 * thread. A browse starts a resolver for an instance it sees, the resolver starts a browser for
 * the host's IPv4 addresses, and what they learn reaches the caller through the browse's receiver.
 * A registration commits its address and service records as one group, and a refusal by the
 * network arrives later through a callback. The callbacks hold raw pointers to heap objects owned
 * through the stack's two maps, so those objects must be freed under the event thread's lock or
 * after the thread has stopped.
 */
#include "mdns/responder.hpp"

#include <arpa/inet.h>

#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace mdns {
// Named rather than anonymous: Responder::Stack, a class with linkage, holds
// these types.
namespace avahi_glue {

// Avahi logs to standard error unless told otherwise; the program keeps no log.
void drop_log_line(AvahiLogLevel, const char*) {}

// Avahi's log function is one setting for the whole process, so it is set once however many
// responders are created.
std::once_flag log_silenced;

// Holds the event thread's lock, under which every call into the stack runs
// (the stack's callbacks already run under it, on the event thread).
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }

 private:
  AvahiThreadedPoll* poll_;
};

std::string with_final_dot(std::string_view name) {
  std::string text(name);
  if (!text.ends_with('.')) text += '.';
  return text;
}

// Splits each entry at its first '=': "a=b=c" is key "a" with value "b=c", "a=" has an empty
// value, and "a" alone has none. The stored size is used rather than a terminator, so values may
// hold zero bytes.
std::vector<TxtProperty> txt_properties(const AvahiStringList* list) {
  std::vector<TxtProperty> properties;
  for (const AvahiStringList* item = list; item != nullptr; item = item->next) {
    const std::string_view text(reinterpret_cast<const char*>(item->text), item->size);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
      properties.push_back({std::string(text), std::nullopt});
    } else {
      properties.push_back({std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
    }
  }
  return properties;
}

struct Browse;

// One service instance seen by a browse, on one interface: its resolver, and
// a browser of its host's A records, since the resolver gives only one of
// them and a service may have several.
struct Resolution {
  // The owner, which outlives this object because it holds it in its list.
  Browse* browse = nullptr;
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
  std::string name;
  std::string type;
  std::string domain;
  AvahiSServiceResolver* resolver = nullptr;
  AvahiSRecordBrowser* host_addresses = nullptr;
  // Empty until the first answer; a different name later means the addresses must be collected
  // again.
  std::string host;
  bool found = false;
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt;
  std::vector<support::Ipv4> addresses;

  Resolution() = default;
  Resolution(const Resolution&) = delete;
  Resolution& operator=(const Resolution&) = delete;
  // Freeing the browser and the resolver ends their callbacks, which hold a pointer to this
  // object.
  ~Resolution() {
    if (host_addresses != nullptr) avahi_s_record_browser_free(host_addresses);
    if (resolver != nullptr) avahi_s_service_resolver_free(resolver);
  }

  void hand_out() const;
  // Tells whether the address was new, so that an address learned from both the resolver and the
  // record browser is handed out once.
  bool add_address(support::Ipv4 address) {
    if (std::ranges::find(addresses, address) != addresses.end()) return false;
    addresses.push_back(address);
    return true;
  }
};

struct Browse {
  AvahiServer* server = nullptr;
  AvahiSServiceBrowser* browser = nullptr;
  std::shared_ptr<BrowseReceiver> receiver = std::make_shared<BrowseReceiver>();
  // Held by pointer, because Avahi keeps the address of each Resolution as callback data.
  std::list<std::unique_ptr<Resolution>> resolutions;

  Browse() = default;
  Browse(const Browse&) = delete;
  Browse& operator=(const Browse&) = delete;
  ~Browse() {
    // The resolutions go first, while the server and the receiver they point to are still there.
    // Closing the receiver last wakes a caller that is waiting on it.
    resolutions.clear();
    if (browser != nullptr) avahi_s_service_browser_free(browser);
    receiver->close();
  }
};

// Sends the whole service as known now, once it is resolved and has an address. A host with two
// addresses may thus be pushed twice, first with one and then with both, so a later entry replaces
// an earlier one of the same name.
void Resolution::hand_out() const {
  if (!found || addresses.empty()) return;
  // Type "_http._tcp" in domain "local" becomes "_http._tcp.local.".
  const std::string type_with_domain = type + "." + with_final_dot(domain);
  browse->receiver->push(ResolvedService{full_name(name, type_with_domain), type_with_domain, addresses, port, txt});
}

void on_host_address(AvahiSRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, AvahiRecord* record,
                     AvahiLookupResultFlags, void* userdata) {
  auto* resolution = static_cast<Resolution*>(userdata);
  // Some events, such as the one saying that the cache is exhausted, carry no record.
  if (record == nullptr || record->key->type != AVAHI_DNS_TYPE_A) return;
  // Avahi keeps addresses in network byte order; Ipv4 holds the host's order.
  const support::Ipv4 address{ntohl(record->data.a.address.address)};
  if (event == AVAHI_BROWSER_NEW) {
    if (resolution->add_address(address)) resolution->hand_out();
  } else if (event == AVAHI_BROWSER_REMOVE) {
    // A removal is not pushed by itself; the shorter list goes out with the next change.
    std::erase(resolution->addresses, address);
  }
}

void on_resolved(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                 const char*, const char*, const char* host_name, const AvahiAddress* address, std::uint16_t port,
                 AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* resolution = static_cast<Resolution*>(userdata);
  if (event != AVAHI_RESOLVER_FOUND || host_name == nullptr) return;
  resolution->found = true;
  resolution->port = port;
  resolution->txt = txt_properties(txt);
  // The first answer always enters here, as the stored host is empty. A repeated answer for the
  // same host keeps its browser and addresses, while a new host drops both, since the old
  // addresses are not its own.
  if (resolution->host != host_name) {
    if (resolution->host_addresses != nullptr) avahi_s_record_browser_free(resolution->host_addresses);
    resolution->host_addresses = nullptr;
    resolution->addresses.clear();
    resolution->host = host_name;
    if (AvahiKey* key = avahi_key_new(host_name, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A); key != nullptr) {
      resolution->host_addresses =
          avahi_s_record_browser_new(resolution->browse->server, resolution->interface, AVAHI_PROTO_INET, key,
                                     AVAHI_LOOKUP_USE_MULTICAST, &on_host_address, resolution);
      // Drops this function's reference only; a record browser that was created holds its own.
      avahi_key_unref(key);
    }
  }
  // The resolver's own address is added without a push, because the call below hands out port,
  // properties and addresses together.
  if (address != nullptr && address->proto == AVAHI_PROTO_INET) {
    resolution->add_address(support::Ipv4{ntohl(address->data.ipv4.address)});
  }
  resolution->hand_out();
}

void on_browse_event(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                     const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
  auto* browse = static_cast<Browse*>(userdata);
  if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
  if (name == nullptr || type == nullptr || domain == nullptr) return;
  // An instance is told apart by interface and protocol too, so one service seen on two interfaces
  // has two resolutions. The texts compare by content, as one side of each pair is a std::string.
  const auto same = [&](const std::unique_ptr<Resolution>& r) {
    return std::tie(r->interface, r->protocol, r->name, r->type, r->domain) ==
           std::tie(interface, protocol, name, type, domain);
  };
  if (event == AVAHI_BROWSER_REMOVE) {
    // Erasing the entry also frees its resolver and address browser.
    browse->resolutions.remove_if(same);
    return;
  }
  if (std::ranges::any_of(browse->resolutions, same)) return;
  auto resolution = std::make_unique<Resolution>();
  resolution->browse = browse;
  resolution->interface = interface;
  resolution->protocol = protocol;
  resolution->name = name;
  resolution->type = type;
  resolution->domain = domain;
  // The callback data is the heap object itself, whose address stays the same when its owning
  // pointer moves into the list below.
  resolution->resolver =
      avahi_s_service_resolver_new(browse->server, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                   AvahiLookupFlags{}, &on_resolved, resolution.get());
  if (resolution->resolver != nullptr) browse->resolutions.push_back(std::move(resolution));
}

// One announced service: its record group, and whether that group was turned down. It stays in the
// map after a refusal, so its name can be registered again only after unregister.
struct Registration {
  AvahiSEntryGroup* group = nullptr;
  bool refused = false;  // the network holds the name already, or the stack gave up

  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    if (group != nullptr) avahi_s_entry_group_free(group);
  }
};

// Runs on the event thread under its lock, the same lock under which is_registered reads the flag.
void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState state, void* userdata) {
  if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
    static_cast<Registration*>(userdata)->refused = true;
  }
}

struct StringListFree {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};

}  // namespace avahi_glue

// Owns the event thread, the server on it and everything created in that server. Members may be
// partly filled when create fails halfway, so the destructor checks each before freeing it.
struct Responder::Stack {
  AvahiThreadedPoll* poll = nullptr;
  AvahiServer* server = nullptr;
  bool thread_running = false;
  // Touched only under the event thread's lock.
  std::map<std::string, std::unique_ptr<avahi_glue::Browse>, std::less<>> browses;
  std::map<std::string, std::unique_ptr<avahi_glue::Registration>, std::less<>> registrations;

  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  // The event thread is stopped first, so that nothing runs beside the
  // teardown. Withdrawn records queue their goodbye packets, which the
  // server sends out as it lets go of its interfaces.
  ~Stack() {
    if (thread_running) avahi_threaded_poll_stop(poll);
    // Browses and registrations free objects that belong to the server, so they go before it, and
    // the server goes before the poll it runs on.
    browses.clear();
    registrations.clear();
    if (server != nullptr) avahi_server_free(server);
    if (poll != nullptr) avahi_threaded_poll_free(poll);
  }
};

Responder::Responder(std::unique_ptr<Stack> stack) : stack_(std::move(stack)) {}

Responder::~Responder() { shutdown(); }

// Builds the stack step by step and returns null when a step fails; the local owner then frees
// what exists so far.
std::unique_ptr<Responder> Responder::create() {
  std::call_once(avahi_glue::log_silenced, [] { avahi_set_log_function(&avahi_glue::drop_log_line); });
  auto stack = std::make_unique<Stack>();
  stack->poll = avahi_threaded_poll_new();
  if (stack->poll == nullptr) return nullptr;

  // IPv4 and multicast only. The publish switches are off so that the server announces nothing
  // about the computer by itself, just what register_service adds, and another mDNS stack may run
  // on the same machine.
  AvahiServerConfig config;
  avahi_server_config_init(&config);
  config.use_ipv4 = 1;
  config.use_ipv6 = 0;
  config.publish_hinfo = 0;
  config.publish_addresses = 0;
  config.publish_workstation = 0;
  config.publish_domain = 0;
  config.publish_a_on_ipv6 = 0;
  config.publish_aaaa_on_ipv4 = 0;
  config.enable_wide_area = 0;
  config.add_service_cookie = 0;
  config.disallow_other_stacks = 0;
  int error = 0;
  stack->server = avahi_server_new(avahi_threaded_poll_get(stack->poll), &config, nullptr, nullptr, &error);
  // The server made its own copy of the settings.
  avahi_server_config_free(&config);
  if (stack->server == nullptr) return nullptr;
  // The server is set up before the thread starts, so no lock was needed until here. If the start
  // fails, thread_running stays false and the destructor does not try to stop the thread.
  if (avahi_threaded_poll_start(stack->poll) < 0) return nullptr;
  stack->thread_running = true;
  return std::unique_ptr<Responder>(new Responder(std::move(stack)));
}

// Starts one browse per type and returns the receiver its results arrive in; a type already being
// browsed, or one that cannot be split, gives null.
std::shared_ptr<BrowseReceiver> Responder::browse(std::string_view type) {
  if (!stack_) return nullptr;
  const auto parts = split_service_type(type);
  if (!parts) return nullptr;
  // Rebuilt from the split parts, so different spellings that split alike share one key.
  // stop_browse must build it the same way.
  const std::string key = parts->first + "." + parts->second + ".";
  // Taken before the Browse is created: its events cannot run until it is in the map, and on an
  // early return it is destroyed before the lock is released.
  avahi_glue::PollLock lock(stack_->poll);
  if (stack_->browses.contains(key)) return nullptr;
  auto browse = std::make_unique<avahi_glue::Browse>();
  browse->server = stack_->server;
  browse->browser = avahi_s_service_browser_new(stack_->server, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, parts->first.c_str(),
                                                parts->second.c_str(), AvahiLookupFlags{}, &avahi_glue::on_browse_event,
                                                browse.get());
  if (browse->browser == nullptr) return nullptr;
  // Copied before the browse moves into the map. Ownership is shared, so the caller can still take
  // queued services after the browse has stopped.
  auto receiver = browse->receiver;
  stack_->browses.emplace(key, std::move(browse));
  return receiver;
}

bool Responder::stop_browse(std::string_view type) {
  if (!stack_) return false;
  const auto parts = split_service_type(type);
  if (!parts) return false;
  const std::string key = parts->first + "." + parts->second + ".";
  avahi_glue::PollLock lock(stack_->poll);
  // Erasing destroys the Browse, which frees its resolvers and closes the receiver.
  return stack_->browses.erase(key) > 0;
}

// Puts a service's address and service records into one group and commits it. True means the stack
// accepted the group; a name collision on the network shows up later, through is_registered.
bool Responder::register_service(const ServiceRegistration& service) {
  if (!stack_) return false;
  const auto parts = split_service_type(service.type);
  if (!parts) return false;
  std::string host = service.host;
  if (host.ends_with('.')) host.pop_back();
  std::unique_ptr<AvahiStringList, avahi_glue::StringListFree> txt;
  // Avahi adds each pair at the front of the list, so going backwards keeps the caller's order:
  // adding c, b, a gives a, b, c.
  for (auto it = service.txt.rbegin(); it != service.txt.rend(); ++it) {
    txt.reset(avahi_string_list_add_pair_arbitrary(
        txt.release(), it->first.c_str(), reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()));
  }
  const std::string name = full_name(service.instance, parts->first + "." + parts->second + ".");

  avahi_glue::PollLock lock(stack_->poll);
  // The name counts as taken even when its earlier registration was refused.
  if (stack_->registrations.contains(name)) return false;
  auto registration = std::make_unique<avahi_glue::Registration>();
  registration->group = avahi_s_entry_group_new(stack_->server, &avahi_glue::on_group_state, registration.get());
  if (registration->group == nullptr) return false;
  // Each address is published for the host name alone, without the reverse record that maps an
  // address back to a name.
  for (const support::Ipv4 address : service.addresses) {
    AvahiAddress record{};
    record.proto = AVAHI_PROTO_INET;
    record.data.ipv4.address = htonl(address.value);
    if (avahi_server_add_address(stack_->server, registration->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                 AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &record) < 0) {
      // Leaving early destroys the registration, and with it the group and the records added so
      // far, while the lock is still held.
      return false;
    }
  }
  if (avahi_server_add_service_strlst(stack_->server, registration->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                      AVAHI_PUBLISH_NO_COOKIE, service.instance.c_str(), parts->first.c_str(),
                                      parts->second.c_str(), host.c_str(), service.port, txt.get()) < 0 ||
      avahi_s_entry_group_commit(registration->group) < 0) {
    return false;
  }
  stack_->registrations.emplace(name, std::move(registration));
  return true;
}

// Expects the full name under which register_service stored the entry. Erasing it frees the group,
// which withdraws its records from the network.
bool Responder::unregister(std::string_view full_name) {
  if (!stack_) return false;
  avahi_glue::PollLock lock(stack_->poll);
  const auto found = stack_->registrations.find(full_name);
  if (found == stack_->registrations.end()) return false;
  stack_->registrations.erase(found);
  return true;
}

bool Responder::is_registered(std::string_view full_name) const {
  if (!stack_) return false;
  avahi_glue::PollLock lock(stack_->poll);
  const auto found = stack_->registrations.find(full_name);
  // Becomes false once the event thread has marked the group as refused, though the entry is still
  // in the map.
  return found != stack_->registrations.end() && !found->second->refused;
}

// Destroys the whole stack and leaves the pointer null, so the other methods answer false or null
// from then on and a second call, such as the destructor's, does nothing.
void Responder::shutdown() { stack_.reset(); }

}  // namespace mdns
