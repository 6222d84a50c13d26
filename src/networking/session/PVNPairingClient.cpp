/*
 * Runs the client's side of pairing: it connects, checks the server's key, sends a hello and
 * follows the replies until the link is paired or refused. With a secret, both ends prove that
 * they know it; without one, the source may ask for a code to be compared. connect() blocks its
 * thread, while cancel() may come from another and reaches the link through m_current, which
 * m_lock guards.
 */
#include "networking/session/PVNPairingClient.h"

#include "networking/session/PVNLink.h"
#include "networking/session/PVNPairing.h"
#include "networking/session/PVNPairingMessages.h"
#include "platform/base/ScopeGuard.h"

namespace portavo {

namespace {

Error linkError(PVNLinkError code, std::string message) {
    return Error(PVNLinkErrorDomain, code, std::move(message));
}

} // namespace

PVNPairingClient::PVNPairingClient(std::shared_ptr<const PVNIdentity> identity)
    : m_identity(std::move(identity)) {}

PVNPairingClient::~PVNPairingClient() {
    cancel();
}

// Shuts the link down under the lock, so that connect() cannot clear m_current and free the link
// meanwhile. Before m_current is set only the flag is left behind, which connect() reads once the
// handshake is over.
void PVNPairingClient::cancel() {
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    if (m_current)
        m_current->shutdown();
}

Result<PVNPairingClient::Paired> PVNPairingClient::connect(const Attempt& attempt) {
    {
        // Forgets an earlier cancel(), so the object can be used for another attempt.
        std::lock_guard lock(m_lock);
        m_cancelled = false;
    }
    if (attempt.serverKeyDigest.empty())
        return fail(linkError(PVNLinkError::WrongKey, "The source has no key to check"));
    auto link = TRY(
        PVNLink::connect(attempt.address, attempt.port, m_identity, [&](const PVNLink& candidate) {
            return candidate.peerKeyDigest() == attempt.serverKeyDigest &&
                   (!attempt.acceptsServer || attempt.acceptsServer(candidate));
        }));
    {
        // Test and assignment share one lock: a cancel() either is seen here or finds the link in
        // m_current.
        std::lock_guard lock(m_lock);
        if (m_cancelled)
            return fail(linkError(PVNLinkError::Lost, "The attempt was cancelled"));
        m_current = link.get();
    }
    // Declared after `link`, so it runs before a failed attempt destroys the link. After success
    // it keeps a later cancel() from closing a link that now belongs to the caller.
    ScopeGuard forget([&] {
        std::lock_guard lock(m_lock);
        m_current = nullptr;
    });

    pairingMessages::Message hello{.message = pairingMessages::hello,
                                   .version = attempt.protocolVersion};
    if (attempt.secretPassword)
        hello.proof = pairing::secretProof(*attempt.secretPassword, link->binding(), "client");
    TRY(pairingMessages::send(*link, hello));

    auto reply = TRY(pairingMessages::receive(*link, PVNLink::handshakeTimeLimit));
    if (reply.message == pairingMessages::confirming) {
        if (attempt.secretPassword)
            return fail(linkError(PVNLinkError::Garbage,
                                  "The source asks for a code although a secret was handed over"));
        if (!attempt.mayPrompt)
            return fail(
                linkError(PVNLinkError::Rejected,
                          "The source asks for a code again on a link of a paired session"));
        if (attempt.showPasscode)
            attempt.showPasscode(pairing::passcode(link->peerKeyDigest(), link->localKeyDigest()));
        // However long the person takes: only the source's answer, its hang-up or cancel()
        // ends this.
        reply = TRY(pairingMessages::receive(*link, std::nullopt));
    }
    if (reply.message == pairingMessages::rejected)
        return fail(linkError(PVNLinkError::Rejected, "The source refused the pairing"));
    if (reply.message != pairingMessages::paired)
        return fail(linkError(PVNLinkError::Garbage, "An unexpected pairing message"));
    // The word "paired" is not enough: the source must prove the secret too. The role "server"
    // makes its proof differ from the client's, so echoing ours back fails.
    if (attempt.secretPassword) {
        const std::string expected =
            pairing::secretProof(*attempt.secretPassword, link->binding(), "server");
        if (!reply.proof || !pairing::proofsMatch(*reply.proof, expected))
            return fail(linkError(PVNLinkError::Rejected, "The source does not know the secret"));
    }
    // Only now, with all checks passed, may the peer send payloads beyond the pairing limit.
    link->allowLargeFrames();
    return Paired{.link = std::move(link), .protocolVersion = reply.version};
}

} // namespace portavo
