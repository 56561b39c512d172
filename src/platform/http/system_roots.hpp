#pragma once
// The system's trusted roots (OpenSSL's default paths, which `SSL_CERT_FILE` and `SSL_CERT_DIR`
// can replace), read once on a thread of their own so that the thread that starts the clients
// never waits for the bundle to be parsed; every client given them shares the one store.

#include <openssl/types.h>

#include <future>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace nuvex::platform::http {

class SystemRoots {
 public:
  // Starts reading the roots at once.
  static std::shared_ptr<SystemRoots> start_loading();
  // Waits for the read, if it still runs.
  ~SystemRoots();
  SystemRoots(const SystemRoots&) = delete;
  SystemRoots& operator=(const SystemRoots&) = delete;

  struct StoreFree {
    void operator()(X509_STORE* store) const noexcept;
  };
  using Store = std::unique_ptr<X509_STORE, StoreFree>;
  // The store every client shares, or why it could not be read.
  using Loaded = nuvex::Result<Store>;
  // Waits for the read to end. Thread-safe.
  const Loaded& loaded() const;

 private:
  SystemRoots() = default;
  std::shared_future<Loaded> loading_;
};

// Makes `context` trust the system roots (sharing their store) and the certificates already in
// its own store (an extra root added at creation). Returns an error message, empty on success.
std::string trust_system_roots(SSL_CTX* context, const SystemRoots& roots);

}  // namespace nuvex::platform::http
