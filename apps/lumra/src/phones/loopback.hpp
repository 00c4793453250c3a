#pragma once

// For tests: the phone server on the loopback address, which the peer filter lets in like
// a private one. Tests derive from it to note what the server tells.

#include "phones/phones.hpp"

namespace lumra::phones {

class Loopback : public Surroundings {
 public:
  std::optional<nearby::lan::Ipv4> picked() override {
    return nearby::lan::Ipv4::parse("127.0.0.1");
  }
  std::vector<nearby::lan::LanAddress> lan() override {
    return {{"lo", *nearby::lan::Ipv4::parse("127.0.0.1")}};
  }
};

}  // namespace lumra::phones
