// DNS-SD faked for the sync client's tests and benchmarks: a browser that records what it is asked
// and lets the caller play the daemon's findings, and the resolved address of a loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/dnssd/service_discovery.h"

namespace qp::agent {

class FakeBrowser final : public dnssd::ServiceBrowser {
 public:
  struct Calls {
    std::string type, domain;
    dnssd::ServiceBrowserDelegate* delegate = nullptr;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> resolves;
    int stops = 0;
  };
  explicit FakeBrowser(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void browse(std::string type, std::string domain, dnssd::ServiceBrowserDelegate* d) override {
    calls_->type = std::move(type), calls_->domain = std::move(domain), calls_->delegate = d;
  }
  void resolve(const std::string& name, std::chrono::milliseconds timeout) override {
    calls_->resolves.emplace_back(name, timeout);
  }
  void stop() override { ++calls_->stops; }

 private:
  std::shared_ptr<Calls> calls_;
};

inline dnssd::SocketAddress loopbackAddress(std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in);
  return dnssd::SocketAddress(bytes, bytes + sizeof in);
}

}  // namespace qp::agent
