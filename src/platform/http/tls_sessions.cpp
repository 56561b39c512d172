#include "platform/http/tls_sessions.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace nuvex::platform::http::detail {
namespace {

struct FreeSession {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, FreeSession>;

// The sessions of one context by pool key. `mutex` guards `by_key`: connections on every thread
// store and offer them.
struct SessionStore {
  std::mutex mutex;
  std::map<std::string, SessionPtr, std::less<>> by_key;
};

void free_store(void* /*parent*/, void* store, CRYPTO_EX_DATA* /*data*/, int /*index*/, long /*argl*/,
                void* /*argp*/) {
  delete static_cast<SessionStore*>(store);
}

// Where the store hangs on a context (freed with it) and the key on a connection.
int store_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_store);
  return index;
}
int key_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

SessionStore* store_of(SSL_CTX* context) {
  return static_cast<SessionStore*>(SSL_CTX_get_ex_data(context, store_index()));
}

// Runs inside OpenSSL on the connection's thread, for each session the server hands out (with
// TLS 1.3 one or more tickets after the handshake). A copy is kept: OpenSSL marks the
// connection's own session as spent when the connection is dropped without a closing alert,
// as the pool drops its connections.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, key_index()));
  SessionStore* store = store_of(SSL_get_SSL_CTX(ssl));
  if (!key || !store || !SSL_SESSION_is_resumable(session)) return 0;
  SessionPtr copy(SSL_SESSION_dup(session));
  if (!copy) return 0;
  std::lock_guard lock(store->mutex);
  store->by_key[*key] = std::move(copy);
  return 0;  // the connection keeps its own reference
}

}  // namespace

void keep_tls_sessions(SSL_CTX* context) {
  if (store_index() < 0 || key_index() < 0 || store_of(context)) return;
  auto store = std::make_unique<SessionStore>();
  if (SSL_CTX_set_ex_data(context, store_index(), store.get()) != 1) return;
  store.release();  // the context frees it
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, on_new_session);
}

void resume_tls_session(SSL* ssl, const std::string& key) {
  SessionStore* store = store_of(SSL_get_SSL_CTX(ssl));
  if (!store || SSL_set_ex_data(ssl, key_index(), const_cast<std::string*>(&key)) != 1) return;
  std::lock_guard lock(store->mutex);
  const auto found = store->by_key.find(key);
  if (found != store->by_key.end()) SSL_set_session(ssl, found->second.get());
}

}  // namespace nuvex::platform::http::detail
