#include "platform/http/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <system_error>

namespace nuvex::platform::http {
namespace {

SystemRoots::Loaded read_roots() {
  SystemRoots::Store store(X509_STORE_new());
  const bool read = store != nullptr && X509_STORE_set_default_paths(store.get()) == 1;
  // A missing bundle or folder is no failure, as with OpenSSL's own default paths.
  ERR_clear_error();
  if (!read) return SystemRoots::Loaded::failure("cannot load the system roots");
  return store;
}

// The certificate folder and store lookups OpenSSL's default paths add beside the bundle; they
// read nothing until a certificate is looked up.
bool add_lazy_default_lookups(X509_STORE* store) {
  X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  if (folder == nullptr || uri == nullptr) return false;
  X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
  X509_LOOKUP_add_store(uri, nullptr);
  ERR_clear_error();
  return true;
}

}  // namespace

std::shared_ptr<SystemRoots> SystemRoots::start_loading() {
  std::shared_ptr<SystemRoots> roots(new SystemRoots);
  try {
    roots->loading_ = std::async(std::launch::async, read_roots).share();
  } catch (const std::system_error&) {
    // No thread to spare: read at the first use instead.
    roots->loading_ = std::async(std::launch::deferred, read_roots).share();
  }
  return roots;
}

void SystemRoots::StoreFree::operator()(X509_STORE* store) const noexcept {
  X509_STORE_free(store);
}

SystemRoots::~SystemRoots() {
  if (loading_.valid()) loading_.wait();
}

const SystemRoots::Loaded& SystemRoots::loaded() const {
  return loading_.get();
}

std::string trust_system_roots(SSL_CTX* context, const SystemRoots& roots) {
  const auto& loaded = roots.loaded();
  if (!loaded.ok()) return loaded.error();
  X509_STORE* shared = loaded->get();
  X509_STORE* own = SSL_CTX_get_cert_store(context);
  if (X509_STORE_get0_objects(own) == nullptr || sk_X509_OBJECT_num(X509_STORE_get0_objects(own)) == 0) {
    SSL_CTX_set1_cert_store(context, shared);
    return {};
  }
  // An extra root of this context's own: the system roots join it (shared certificates, no
  // second parse), so that no other client comes to trust that root.
  if (X509_STORE_lock(shared) != 1) return "cannot read the system roots";
  bool copied = true;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(shared);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
    if (X509* certificate = X509_OBJECT_get0_X509(object)) {
      copied = copied && X509_STORE_add_cert(own, certificate) == 1;
    } else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object)) {
      copied = copied && X509_STORE_add_crl(own, crl) == 1;
    }
  }
  X509_STORE_unlock(shared);
  ERR_clear_error();
  if (!copied || !add_lazy_default_lookups(own)) return "cannot add the system roots";
  return {};
}

}  // namespace nuvex::platform::http
