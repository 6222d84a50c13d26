#include "platform/base/Preferences.h"
#include "platform/base/values/PropertyList.h"
#include "steps/PVIncompatibleAppUpdater.h"
#include "support/Loopback.h"
#include "support/ScratchRoot.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace portavo::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr char expectedOrganization[] = "Catalog Operator";
/// The certificate bundle that the downloads trust by default.
constexpr char trustedBundle[] = "/etc/ssl/certs/ca-certificates.crt";

Key newKey() {
    return {EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free};
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_TRUE(extension) << nid;
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

/// A certificate of `key`, signed by `issuerKey` (itself when no issuer is given).
Certificate certify(EVP_PKEY* key, const char* organization, X509* issuer, EVP_PKEY* issuerKey,
                    bool extendedValidation) {
    Certificate certificate(X509_new(), X509_free);
    X509* made = certificate.get();
    X509_set_version(made, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made), issuer ? 2 : 1);
    X509_gmtime_adj(X509_getm_notBefore(made), -3600);
    X509_gmtime_adj(X509_getm_notAfter(made), 86400);
    X509_set_pubkey(made, key);
    X509_NAME* name = X509_get_subject_name(made);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(organization), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(issuer ? "127.0.0.1" : "CA"),
                               -1, -1, 0);
    X509_set_issuer_name(made, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : made;
    if (issuer) {
        addExtension(made, signer, NID_subject_alt_name, "IP:127.0.0.1");
        if (extendedValidation) {
            CERTIFICATEPOLICIES* policies = CERTIFICATEPOLICIES_new();
            POLICYINFO* policy = POLICYINFO_new();
            ASN1_OBJECT_free(policy->policyid);
            policy->policyid = OBJ_txt2obj("2.23.140.1.1", 1);
            sk_POLICYINFO_push(policies, policy);
            X509_add1_ext_i2d(made, NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT);
            CERTIFICATEPOLICIES_free(policies);
        }
    } else {
        addExtension(made, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    X509_sign(made, issuerKey, EVP_sha256());
    return certificate;
}

std::string pemOf(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

/// Serves one body over TLS on loopback, with a certificate that this process's downloads trust.
class TlsServer {
public:
    TlsServer(const char* organization, bool extendedValidation, bool anchored, std::string body)
        : m_body(std::move(body)), m_anchored(anchored) {
        const Key caKey = newKey();
        const Certificate ca = certify(caKey.get(), "Test Authority", nullptr, caKey.get(), false);
        const Key key = newKey();
        const Certificate leaf =
            certify(key.get(), organization, ca.get(), caKey.get(), extendedValidation);

        // Only in this process's mount namespace does the test authority become the anchor.
        const HostPath bundle = m_folder.path() / "anchors.crt";
        std::ofstream(bundle.bytes) << pemOf(ca.get());
        if (m_anchored &&
            ::mount(bundle.bytes.c_str(), trustedBundle, nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("the anchors cannot be replaced");

        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, leaf.get());
        SSL_CTX_use_PrivateKey(m_context, key.get());

        const LoopbackListener listener = listenOnLoopback();
        m_socket = listener.socket;
        m_port = listener.port;
        m_thread = std::thread([this] { serve(); });
    }

    ~TlsServer() {
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
        SSL_CTX_free(m_context);
        if (m_anchored)
            ::umount2(trustedBundle, MNT_DETACH);
    }

    std::string url() const { return fmt::format("https://127.0.0.1:{}/catalog", m_port); }

private:
    void serve() {
        while (true) {
            const int connection = ::accept(m_socket, nullptr, nullptr);
            if (connection < 0)
                return;
            SSL* session = SSL_new(m_context);
            SSL_set_fd(session, connection);
            if (SSL_accept(session) == 1) {
                std::string request;
                char buffer[4096];
                while (!request.contains("\r\n\r\n")) {
                    const int length = SSL_read(session, buffer, sizeof buffer);
                    if (length <= 0)
                        break;
                    request.append(buffer, static_cast<std::size_t>(length));
                }
                const std::string response = fmt::format(
                    "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    m_body.size(), m_body);
                SSL_write(session, response.data(), static_cast<int>(response.size()));
                SSL_shutdown(session);
            }
            SSL_free(session);
            ::close(connection);
        }
    }

    TemporaryFolder m_folder;
    std::string m_body;
    bool m_anchored;
    SSL_CTX* m_context = nullptr;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

struct TrustCase {
    std::string name;
    const char* organization = expectedOrganization;
    bool extendedValidation = true;
    bool anchored = true;
    /// Whether the catalog comes from the software-update preferences, not the default setting.
    bool fromPreferences = false;
    bool catalogRead = true;
};

class CatalogServerTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(CatalogServerTrust, TheDefaultCatalogsServerMustShowItsOrganization) {
    ScratchRoot root;
    const TrustCase& check = GetParam();
    // A catalog without the list's product: reading it ends the refresh well.
    TlsServer server(check.organization, check.extendedValidation, check.anchored,
                     must(plist::serialize(Dictionary{{"Products", Dictionary()}})));
    if (check.fromPreferences) {
        must(Preferences(PVIncompatibleAppUpdater::softwareUpdateDomain)
                 .setValue(PVIncompatibleAppUpdater::catalogURLKey, server.url()));
    } else {
        must(Preferences::standard().setValues(Dictionary{
            {std::string(PVIncompatibleAppUpdater::defaultCatalogURLKey), server.url()},
            {std::string(PVIncompatibleAppUpdater::organizationKey), expectedOrganization}}));
    }

    auto& updater = PVIncompatibleAppUpdater::sharedInstance();
    updater.checkForUpdates();
    ASSERT_TRUE(updater.waitForUpdate(60s));
    EXPECT_EQ(!updater.error(), check.catalogRead)
        << (updater.error() ? updater.error()->description() : "read");
}

INSTANTIATE_TEST_SUITE_P(, CatalogServerTrust,
                         ::testing::Values(TrustCase{"ExtendedValidationOfTheOperator"},
                                           TrustCase{.name = "NotExtendedValidation",
                                                     .extendedValidation = false,
                                                     .catalogRead = false},
                                           TrustCase{.name = "UnknownAuthority",
                                                     .anchored = false,
                                                     .catalogRead = false},
                                           TrustCase{.name = "AnotherOrganization",
                                                     .organization = "Someone Else",
                                                     .catalogRead = false},
                                           TrustCase{.name = "PreferencesTrustInTheOrdinaryWay",
                                                     .organization = "Someone Else",
                                                     .extendedValidation = false,
                                                     .fromPreferences = true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace portavo::test
