#pragma once
// TLS session resumption for the client's connections: the latest resumable session each pool
// key's server sent is kept, and a new connection to the same key offers it, so that it skips the
// full handshake (its certificate was checked on the connection that made the session). The
// sessions live in the client's TLS context, as long as it does; one context is one client, so
// a session is only ever offered under the roots and host it was checked with.

#include <openssl/ssl.h>

#include <string>

namespace nuvex::platform::http::detail {

// Once per context, before its first connection: from then on the sessions of its connections
// are kept by pool key.
void keep_tls_sessions(SSL_CTX* context);

// Before `ssl`'s handshake: offers the key's latest session, if any, and files the sessions this
// connection receives under `key`, which must outlive `ssl` (the connection's own key).
void resume_tls_session(SSL* ssl, const std::string& key);

}  // namespace nuvex::platform::http::detail
