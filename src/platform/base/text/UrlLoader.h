#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/text/Url.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace portavo {

/// What is known of an HTTPS server's certificate once its chain was checked.
struct ServerTrust {
    /// False if the chain could not be looked at at all.
    bool evaluated = false;
    /// The chain leads to an anchor of this computer and names the server.
    bool trusted = false;
    /// The certificate states the extended-validation policy.
    bool extendedValidation = false;
    /// The subject's organization.
    std::optional<std::string> organization;
};

/// Decides, during the handshake, whether to go on with a server; false cancels the transfer.
using ServerTrustHandler = std::function<bool(const ServerTrust&)>;

/// Downloads over HTTP and HTTPS. Thread-safe; each call blocks until its transfer has ended.
class UrlLoader : public Service<UrlLoader> {
public:
    static std::shared_ptr<UrlLoader> createDefault();

    /// The whole body, never from a cache. A status other than 2xx, a body larger than the limit
    /// or a refused server fails. Without a handler an HTTPS server is checked in the ordinary
    /// way; with one, only HTTPS is spoken, also after a redirect, and the handler has the last
    /// word on a chain that passed.
    virtual Result<std::string> fetch(const Url& url, const ServerTrustHandler& trust,
                                      std::size_t sizeLimit) = 0;
};

} // namespace portavo
