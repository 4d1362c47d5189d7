// The pure rules of printer discovery: budget, networks and hosts of the
// sweep, names from multicast DNS, and the merge.
#include <gtest/gtest.h>

#include "discovery/discover.hpp"
#include "discovery/merge.hpp"
#include "discovery/printer_hits.hpp"
#include "discovery/sweep.hpp"
#include "printer_print.hpp"

namespace discovery {
namespace {

using namespace std::chrono_literals;
using support::Ipv4;

Ipv4 ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Ipv4::from_octets(a, b, c, d); }

// No request means 3000 ms, and any other value is held between 500 and 10000. UINT64_MAX guards
// the order of steps: turned into a signed count before clamping it would be -1 and end at 500
// instead of 10000.
TEST(DiscoveryBudget, DefaultsAndClamps) {
  struct Case {
    std::optional<std::uint64_t> asked;
    std::chrono::milliseconds used;
  };
  for (const Case& c : {Case{std::nullopt, 3000ms}, Case{0, 500ms}, Case{100, 500ms}, Case{500, 500ms},
                        Case{4321, 4321ms}, Case{10000, 10000ms}, Case{60000, 10000ms}, Case{UINT64_MAX, 10000ms}}) {
    EXPECT_EQ(discovery_budget(c.asked), c.used) << c.asked.value_or(0);
  }
}

TEST(LocalAddresses, LeaveOutOnlyLoopback) {
  const std::vector<Ipv4> interfaces{ip(127, 0, 0, 1), ip(192, 168, 1, 20), ip(127, 1, 2, 3), ip(8, 8, 8, 8)};
  EXPECT_EQ(local_ipv4_addresses(interfaces), (std::vector{ip(192, 168, 1, 20), ip(8, 8, 8, 8)}));
}

// Both addresses lie in one /24, which is swept once: hosts .1 to .254 make 254, less the
// machine's own two gives 252. The addresses ending in .0 and .255 are not hosts of the sweep.
TEST(SweepHosts, OneNetworkOnceWithoutTheMachinesOwnAddresses) {
  const std::vector<Ipv4> local{ip(192, 168, 1, 20), ip(192, 168, 1, 21)};
  const auto hosts = sweep_hosts(local);
  ASSERT_EQ(hosts.size(), 252u);
  EXPECT_EQ(hosts.front(), ip(192, 168, 1, 1));
  EXPECT_EQ(hosts.back(), ip(192, 168, 1, 254));
  EXPECT_TRUE(std::ranges::is_sorted(hosts));
  EXPECT_EQ(std::ranges::count(hosts, ip(192, 168, 1, 20)), 0);
  EXPECT_EQ(std::ranges::count(hosts, ip(192, 168, 1, 21)), 0);
  // A count of exactly one shows that the second local address did not add the same network again.
  EXPECT_EQ(std::ranges::count(hosts, ip(192, 168, 1, 19)), 1);
}

TEST(SweepNetworks, FirstFourPrivateNetworksInInterfaceOrder) {
  struct Case {
    const char* what;
    std::vector<Ipv4> local;
    std::vector<Ipv4> networks;
  };
  const std::vector<Case> cases{
      {"five networks",
       {ip(10, 1, 1, 5), ip(172, 16, 0, 9), ip(192, 168, 7, 1), ip(10, 1, 1, 6), ip(172, 31, 4, 4), ip(10, 9, 9, 9)},
       {ip(10, 1, 1, 0), ip(172, 16, 0, 0), ip(192, 168, 7, 0), ip(172, 31, 4, 0)}},
      {"public and link-local only", {ip(8, 8, 8, 8), ip(169, 254, 1, 1), ip(100, 64, 0, 1)}, {}},
      {"edges of 172.16/12", {ip(172, 32, 0, 1), ip(172, 15, 0, 1), ip(172, 31, 255, 1)}, {ip(172, 31, 255, 0)}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sweep_networks(c.local), c.networks) << c.what;
  EXPECT_TRUE(sweep_hosts(std::vector{ip(8, 8, 8, 8)}).empty());
  EXPECT_EQ(sweep_hosts(cases[0].local).size(), 4u * 254u - 5u) << "less the five own addresses in those networks";
}

// Three digits after a backslash are read as a decimal character number and written as UTF-8: 252
// becomes the two bytes c3 bc, and 999 becomes cf a7, so the number may exceed 255. With fewer
// than three digits just the backslash goes, as in "\12x" to "12x". A lone backslash at the end
// stays, and bytes that are already UTF-8 pass unchanged.
TEST(UnescapeDnsName, UndoesDecimalAndCharacterEscapes) {
  struct Case {
    std::string escaped;
    std::string plain;
  };
  // The literals are split after \xbc because a hex escape takes in every hex digit that follows,
  // and the "c" of "che" is one.
  for (const Case& c : {Case{"Front\\032Desk", "Front Desk"}, Case{"A\\.B", "A.B"}, Case{"C\\\\D", "C\\D"},
                        Case{"K\\252che",
                             "K\xc3\xbc"
                             "che"},
                        Case{"end\\", "end\\"}, Case{"\\12x", "12x"}, Case{"\\999", "\xcf\xa7"},
                        Case{"\\000", std::string(1, '\0')}, Case{"plain", "plain"},
                        Case{"K\xc3\xbc"
                             "che",
                             "K\xc3\xbc"
                             "che"},
                        Case{"\\\xc3\xbc", "\xc3\xbc"}}) {
    EXPECT_EQ(unescape_dns_name(c.escaped), c.plain) << c.escaped;
  }
}

// The instance name is the full name without the type at its end, unescaped and trimmed. An
// escaped blank is trimmed like a plain one, so trimming has to follow unescaping. A name that
// does not end in the type is used whole, and one with nothing before the type gives an empty
// name.
TEST(PrinterHits, InstanceNameAndServiceType) {
  struct Case {
    const char* full_name;
    const char* type;
    const char* instance;
    const char* service_type;
  };
  for (const Case& c :
       {Case{"Front\\032Desk._ipp._tcp.local.", "_ipp._tcp.local.", "Front Desk", "_ipp._tcp"},
        Case{"A\\.B._ipp._tcp.local.", "_ipp._tcp.local.", "A.B", "_ipp._tcp"},
        Case{"\\032 Spaced\\032..._printer._tcp.local.", "_printer._tcp.local.", "Spaced", "_printer._tcp"},
        Case{" Other\\.Name ", "_ipp._tcp.local.", "Other.Name", "_ipp._tcp"},
        Case{"x._pdl-datastream._tcp.example.", "_pdl-datastream._tcp.example.", "x", "_pdl-datastream._tcp.example"},
        Case{"._ipp._tcp.local.", "_ipp._tcp.local.", "", "_ipp._tcp"}}) {
    EXPECT_EQ(printer_instance_name(c.full_name, c.type), c.instance) << c.full_name;
    // The service type loses ".local." at its end; with another domain, such as "example.", just
    // the final dot goes.
    EXPECT_EQ(printer_service_type(c.type), c.service_type) << c.type;
  }

  // One service with two addresses gives two hits that share name, type and port, in the order of
  // the addresses. Without an address there is no hit.
  const mdns::ResolvedService service{
      "Front\\032Desk._ipp._tcp.local.", "_ipp._tcp.local.", {ip(192, 168, 1, 50), ip(10, 0, 0, 2)}, 631, {}};
  const auto hits = printer_hits(service);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].instance, "Front Desk");
  EXPECT_EQ(hits[1].type, "_ipp._tcp");
  EXPECT_EQ(hits[1].address, ip(10, 0, 0, 2));
  EXPECT_EQ(hits[1].port, 631);
  EXPECT_TRUE(printer_hits({"x._ipp._tcp.local.", "_ipp._tcp.local.", {}, 631, {}}).empty());
}

// A swept address gets port 9100. Otherwise the port of the last raw service seen is used, and
// 9100 if there was none. An address is raw when it was swept or offered a raw service. A raw
// service's name replaces that of an lpd service in either order; between names of equal standing
// the first stays.
TEST(MergeDiscoveries, PortNameSourceAndRawFollowWhatWasSeen) {
  const auto printer = ip(192, 168, 1, 50);
  struct Case {
    const char* what;
    std::vector<Ipv4> swept;
    std::vector<MdnsPrinterHit> hits;
    DiscoveredPrinter expected;
  };
  // Name and port may come from different hits: with "A" on 9101 and then "B" on 9102, both raw,
  // the record is named "A" but has port 9102.
  const std::vector<Case> cases{
      {"seen both ways",
       {printer},
       {{"Front Desk", "_ipp._tcp", printer, 631}},
       {"192.168.1.50", 9100, "Front Desk", "scan+mdns", true}},
      {"raw service only",
       {},
       {{"Back", "_pdl-datastream._tcp", printer, 9101}},
       {"192.168.1.50", 9101, "Back", "mdns", true}},
      {"ipp only", {}, {{"Back", "_ipp._tcp", printer, 631}}, {"192.168.1.50", 9100, "Back", "mdns", false}},
      {"sweep only", {printer}, {}, {"192.168.1.50", 9100, std::nullopt, "scan", true}},
      {"raw service name beats lpd, lpd first",
       {},
       {{"Office LPD", "_printer._tcp", printer, 515}, {"Office Raw", "_pdl-datastream._tcp", printer, 9100}},
       {"192.168.1.50", 9100, "Office Raw", "mdns", true}},
      {"raw service name beats lpd, raw first",
       {},
       {{"Office Raw", "_pdl-datastream._tcp", printer, 9100}, {"Office LPD", "_printer._tcp", printer, 515}},
       {"192.168.1.50", 9100, "Office Raw", "mdns", true}},
      {"first of equal names stays",
       {},
       {{"First", "_ipp._tcp", printer, 631}, {"Second", "_ipp._tcp", printer, 631}},
       {"192.168.1.50", 9100, "First", "mdns", false}},
      {"an empty name gives none",
       {},
       {{"", "_pdl-datastream._tcp", printer, 9101}, {"Later", "_ipp._tcp", printer, 631}},
       {"192.168.1.50", 9101, "Later", "mdns", true}},
      {"later raw service port wins",
       {},
       {{"A", "_pdl-datastream._tcp", printer, 9101}, {"B", "_pdl-datastream._tcp", printer, 9102}},
       {"192.168.1.50", 9102, "A", "mdns", true}},
      {"the sweep's port wins over a raw service's",
       {printer},
       {{"A", "_pdl-datastream._tcp", printer, 9101}},
       {"192.168.1.50", 9100, "A", "scan+mdns", true}},
  };
  for (const auto& c : cases) {
    // The expected list has one element, so this also proves that several hits for one address end
    // up in one record.
    EXPECT_EQ(merge_discoveries(c.swept, c.hits), std::vector{c.expected}) << c.what;
  }
}

TEST(MergeDiscoveries, OneRecordPerAddressInAddressOrder) {
  const std::vector<Ipv4> swept{ip(10, 0, 0, 10), ip(192, 168, 1, 2), ip(10, 0, 0, 9)};
  const std::vector<MdnsPrinterHit> hits{{"Lab", "_ipp._tcp", ip(172, 16, 0, 1), 631},
                                         {"Nine", "_printer._tcp", ip(10, 0, 0, 9), 515}};
  const auto printers = merge_discoveries(swept, hits);
  std::vector<std::string> hosts;
  for (const auto& p : printers) hosts.push_back(p.host);
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "172.16.0.1", "192.168.1.2"}));
  // A printer without a name has no "name" key at all, rather than a null.
  EXPECT_EQ(discovered_printers_json(printers).text,
            R"([{"host":"10.0.0.9","port":9100,"name":"Nine","source":"scan+mdns","raw":true},)"
            R"({"host":"10.0.0.10","port":9100,"source":"scan","raw":true},)"
            R"({"host":"172.16.0.1","port":9100,"name":"Lab","source":"mdns","raw":false},)"
            R"({"host":"192.168.1.2","port":9100,"source":"scan","raw":true}])");
}

}  // namespace
}  // namespace discovery
