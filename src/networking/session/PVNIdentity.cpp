#include "networking/session/PVNIdentity.h"

#include "platform/base/Digest.h"
#include "platform/base/text/Text.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace portavo {

namespace {

Error sslFailure(std::string_view what) {
    return Error(PlatformError::Failed, fmt::format("Could not {}", what));
}

} // namespace

PVNIdentity::PVNIdentity(EVP_PKEY* key, X509* certificate)
    : m_key(key), m_certificate(certificate) {}

PVNIdentity::~PVNIdentity() {
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
}

Result<std::shared_ptr<const PVNIdentity>> PVNIdentity::generate() {
    return withKey(EVP_EC_gen("P-256"));
}

Result<std::shared_ptr<const PVNIdentity>> PVNIdentity::fromPrivateKey(std::string_view der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &bytes, static_cast<long>(der.size()));
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        EVP_PKEY_free(key);
        return fail(PlatformError::Malformed, "A stored key that is no P-256 key");
    }
    return withKey(key);
}

std::string PVNIdentity::privateKey() const {
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(m_key, &der);
    std::string bytes;
    if (length > 0)
        bytes.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

Result<std::shared_ptr<const PVNIdentity>> PVNIdentity::withKey(EVP_PKEY* key) {
    X509* certificate = X509_new();
    if (!key || !certificate) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        return fail(sslFailure("make a key"));
    }
    // From here the identity owns both, whatever happens.
    std::shared_ptr<PVNIdentity> identity(new PVNIdentity(key, certificate));
    // The serial is random so that two identities never look like one certificate.
    const std::string serial = randomBytes(8);
    BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 8, nullptr);
    X509_NAME* name = X509_get_subject_name(certificate);
    const bool made =
        X509_set_version(certificate, 2) && number &&
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) &&
        X509_gmtime_adj(X509_getm_notBefore(certificate), -24L * 3600) &&
        X509_gmtime_adj(X509_getm_notAfter(certificate), 20L * 365 * 24 * 3600) &&
        X509_set_pubkey(certificate, key) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Portavo"), -1, -1, 0) &&
        X509_set_issuer_name(certificate, name) && X509_sign(certificate, key, EVP_sha256()) > 0;
    BN_free(number);
    if (!made)
        return fail(sslFailure("sign a certificate"));
    identity->m_keyDigest = keyDigestOf(certificate);
    if (identity->m_keyDigest.empty())
        return fail(sslFailure("read back the key"));
    return std::shared_ptr<const PVNIdentity>(std::move(identity));
}

std::string PVNIdentity::keyDigestOf(X509* certificate) {
    if (!certificate)
        return {};
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    std::string digest =
        text::toHex(sha256(std::string_view(reinterpret_cast<char*>(der), length)));
    OPENSSL_free(der);
    return digest;
}

} // namespace portavo
