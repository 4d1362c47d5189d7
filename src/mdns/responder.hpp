#pragma once
// A multicast DNS responder of our own on the embeddable Avahi stack: no
// daemon, no D-Bus. It browses service types and registers services on the
// network namespace of the thread that creates it, with its own event thread.
// It publishes nothing but what it is asked to register (no host name, no
// workstation service, no wide area), and logs nothing.

#include <memory>
#include <string_view>

#include "mdns/browse_receiver.hpp"
#include "mdns/service.hpp"

namespace mdns {

class Responder {
 public:
  // Nothing when the stack cannot start (no sockets, no event thread).
  static std::unique_ptr<Responder> create();

  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Starts browsing `type` ("_ipp._tcp.local."); nothing when the browse
  // cannot start or the type is already browsed here.
  std::shared_ptr<BrowseReceiver> browse(std::string_view type);

  // Ends the browse of `type` and closes its receiver; false when there was none.
  bool stop_browse(std::string_view type);

  // Registers the service with its host name's addresses; false when the
  // stack refuses it. The service is announced after probing, moments later.
  bool register_service(const ServiceRegistration& service);

  // Withdraws the service of that full name with goodbye packets; false when
  // none is registered under it.
  bool unregister(std::string_view full_name);

  // False once the service of that full name is not (or no longer) meant to
  // be on the network: never registered, withdrawn, or its name turned out
  // to be taken by another machine.
  bool is_registered(std::string_view full_name) const;

  // Withdraws every service with goodbye packets, ends every browse and stops
  // the event thread. It sends what is queued and waits for no answer.
  void shutdown();

 private:
  struct Stack;
  explicit Responder(std::unique_ptr<Stack> stack);
  std::unique_ptr<Stack> stack_;
};

}  // namespace mdns
