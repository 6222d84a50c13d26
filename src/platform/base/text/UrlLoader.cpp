#include "platform/base/text/UrlLoader.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace portavo {

namespace {

/// The policy that certificate authorities write into an extended-validation certificate.
constexpr char extendedValidationPolicy[] = "2.23.140.1.1";

struct Transfer {
    std::string body;
    std::size_t sizeLimit = 0;
    bool tooLarge = false;
    const ServerTrustHandler* trust = nullptr;
    bool chainFailed = false;
    bool refused = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (transfer.body.size() + length > transfer.sizeLimit) {
        transfer.tooLarge = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

bool statesPolicy(X509* certificate, const char* policy) {
    auto* policies = static_cast<CERTIFICATEPOLICIES*>(
        X509_get_ext_d2i(certificate, NID_certificate_policies, nullptr, nullptr));
    if (!policies)
        return false;
    bool found = false;
    for (int index = 0; index < sk_POLICYINFO_num(policies) && !found; ++index) {
        char text[80] = {};
        OBJ_obj2txt(text, sizeof text, sk_POLICYINFO_value(policies, index)->policyid, 1);
        found = std::string_view(text) == policy;
    }
    CERTIFICATEPOLICIES_free(policies);
    return found;
}

std::optional<std::string> organizationOf(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationName, -1) : -1;
    if (index < 0)
        return std::nullopt;
    unsigned char* text = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0)
        return std::nullopt;
    std::string organization(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
    OPENSSL_free(text);
    return organization;
}

int verifyCertificate(int passed, X509_STORE_CTX* store) {
    auto* connection =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* transfer = connection
                         ? static_cast<Transfer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)))
                         : nullptr;
    if (!transfer)
        return passed;
    if (!passed)
        transfer->chainFailed = true;
    // The handler judges the server's own certificate, with what was found of the chain above
    // it; the ordinary check still runs after the handshake.
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;

    ServerTrust trust;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    trust.evaluated = certificate != nullptr;
    trust.trusted = passed && !transfer->chainFailed;
    if (certificate) {
        trust.extendedValidation = statesPolicy(certificate, extendedValidationPolicy);
        trust.organization = organizationOf(certificate);
    }
    if (!(*transfer->trust)(trust)) {
        transfer->refused = true;
        return 0;
    }
    return passed && !transfer->chainFailed ? 1 : 0;
}

CURLcode prepareContext(CURL*, void* context, void* transfer) {
    auto* ssl = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_app_data(ssl, transfer);
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, verifyCertificate);
    return CURLE_OK;
}

class CurlLoader final : public UrlLoader {
public:
    CurlLoader() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<std::string> fetch(const Url& url, const ServerTrustHandler& trust,
                              std::size_t sizeLimit) override {
        if (url.scheme != "http" && url.scheme != "https")
            return fail(PlatformError::NotAllowed, "only http and https are fetched");
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
        if (!curl)
            return fail(PlatformError::Failed, "no transfer could be made");

        Transfer transfer{.sizeLimit = sizeLimit, .trust = trust ? &trust : nullptr};
        char message[CURL_ERROR_SIZE] = {};
        const std::string address = url.string();
        curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
        // A server that must pass the handler is never left for one that is not checked.
        const char* protocols = transfer.trust ? "https" : "http,https";
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 60L);
        // A stalled server is given up on, so a transfer cannot hang for ever.
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 120L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, receive);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
        if (transfer.trust) {
            curl_easy_setopt(curl.get(), CURLOPT_SSL_CTX_FUNCTION, prepareContext);
            curl_easy_setopt(curl.get(), CURLOPT_SSL_CTX_DATA, &transfer);
        }

        const CURLcode code = curl_easy_perform(curl.get());
        if (transfer.refused)
            return fail(PlatformError::NotAllowed, fmt::format("{} was not trusted", url.host));
        if (transfer.tooLarge)
            return fail(PlatformError::Malformed,
                        fmt::format("{} is too large", url.description()));
        if (code != CURLE_OK)
            return fail(PlatformError::Failed,
                        fmt::format("{}: {}", url.description(),
                                    message[0] ? message : curl_easy_strerror(code)));
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299)
            return fail(PlatformError::Failed,
                        fmt::format("{} answered status {}", url.description(), status));
        return std::move(transfer.body);
    }
};

} // namespace

std::shared_ptr<UrlLoader> UrlLoader::createDefault() {
    return std::make_shared<CurlLoader>();
}

} // namespace portavo
