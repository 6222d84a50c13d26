#pragma once

#include <memory>
#include <string>
#include <vector>

namespace portavo {

class PVNIdentity;

/// A certificate that a peer presented in the TLS handshake.
struct PVNCertificate {
    /// Its DER form.
    std::string der;
    /// The digest of the key that it holds (PVNIdentity::keyDigestOf): what a record's key says.
    std::string keyDigest;
};

/// Whom a session's TLS shows itself as, and whom it lets through. Asked on the session's
/// threads, during each handshake: once to connect, again for each further link and after each
/// loss.
class PVNSecurityProviderDelegate {
public:
    virtual ~PVNSecurityProviderDelegate() = default;

    /// The identity to present; none ends the attempt.
    virtual std::vector<std::shared_ptr<const PVNIdentity>> localCertificates() = 0;
    /// The peer's chain, its own certificate first. False refuses the peer before a word of
    /// pairing is said, and the attempt fails.
    virtual bool shouldAcceptPeerCertificates(const std::vector<PVNCertificate>& chain) = 0;
};

} // namespace portavo
