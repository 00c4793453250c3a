#pragma once

// A private local network for the tests of the local servers: two network namespaces of
// the test's own, "server" and "client", joined by a veth pair that holds 10.x addresses,
// so that a server's choice of a private address runs unchanged and all its traffic stays
// between the two. The client side may hold many source addresses (for load). Needs root;
// the object deletes both namespaces, and so does a watcher process when the test dies
// first; a new room also removes any that are still left behind.

#include <string>
#include <vector>

namespace lumra::testing {

class NetRoom {
 public:
  struct Options {
    // Source addresses on the client side (10.77.1.1, 10.77.1.2, …, 250 to a block).
    int client_addresses = 1;
    // A default route on the server side through the client, so the system has an
    // outward address there.
    bool default_route = true;
  };

  NetRoom();
  explicit NetRoom(Options options);
  ~NetRoom();
  NetRoom(const NetRoom&) = delete;
  NetRoom& operator=(const NetRoom&) = delete;

  // Whether this machine lets a test make namespaces (root and the ip tool).
  static bool available();

  const std::string& server_ns() const { return server_ns_; }
  const std::string& client_ns() const { return client_ns_; }
  const std::string& server_interface() const { return server_if_; }
  const std::string& client_interface() const { return client_if_; }
  std::string server_ip() const { return "10.77.0.1"; }
  const std::vector<std::string>& client_ips() const { return client_ips_; }

  // Runs `ip` with these arguments inside a namespace; throws when it fails.
  static void ip(const std::string& ns, const std::vector<std::string>& args);

 private:
  std::string server_ns_;
  std::string client_ns_;
  std::string server_if_;
  std::string client_if_;
  std::vector<std::string> client_ips_;
  int watcher_ = -1;  // the writing end of the watcher's pipe
};

// The calling thread in a namespace until this object goes (threads it starts meanwhile
// stay there). Throws when the namespace cannot be entered.
class InNamespace {
 public:
  explicit InNamespace(const std::string& ns);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int home_ = -1;
};

// A TCP connection made from the namespace (from `source` when it is not empty) to
// ip:port; -1 when it cannot be made. The caller closes it.
int connect_in(const std::string& ns, const std::string& ip, int port,
               const std::string& source = "");

}  // namespace lumra::testing
