#pragma once

#include "platform/base/Result.h"

#include <memory>
#include <string>
#include <string_view>

using evp_pkey_st = struct evp_pkey_st;
using x509_st = struct x509_st;

namespace portavo {

/// A key pair and the self-signed certificate that shows it in the TLS handshake. Computers
/// know each other by the key alone: the certificate carries no name that anyone checks.
/// Immutable once made, so any thread may use it.
class PVNIdentity {
public:
    /// A new P-256 key.
    static Result<std::shared_ptr<const PVNIdentity>> generate();
    /// The key that privateKey() gave, with a certificate made anew: the digest is the same.
    static Result<std::shared_ptr<const PVNIdentity>> fromPrivateKey(std::string_view der);
    /// The private key's DER form. Secret: it is kept only where root alone can read it.
    std::string privateKey() const;
    ~PVNIdentity();
    PVNIdentity(const PVNIdentity&) = delete;
    PVNIdentity& operator=(const PVNIdentity&) = delete;

    evp_pkey_st* key() const { return m_key; }
    x509_st* certificate() const { return m_certificate; }
    /// The SHA-256 of the public key's DER form, in lower-case hex: what a record's key says.
    const std::string& keyDigest() const { return m_keyDigest; }

    /// The same digest for any certificate; empty when it holds no readable key.
    static std::string keyDigestOf(x509_st* certificate);

private:
    PVNIdentity(evp_pkey_st* key, x509_st* certificate);
    /// Takes the key, whatever happens.
    static Result<std::shared_ptr<const PVNIdentity>> withKey(evp_pkey_st* key);

    evp_pkey_st* m_key;
    x509_st* m_certificate;
    std::string m_keyDigest;
};

} // namespace portavo
