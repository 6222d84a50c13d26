/*
 * Sends a move to a single rename and a copy to TreeCopy, then turns the resulting status into an
 * Outcome. The methods of CompletedItem let a completion callback change the owner and afterwards
 * restore what that change drops.
 */
#include "platform/files/NodeCopy.h"

#include "platform/files/Attributes.h"
#include "platform/files/copy/TreeCopy.h"

#include <sys/stat.h>

namespace portavo::files {
namespace {

Result<void> moveItem(const NodeCopy::Request& request) {
    // Taken before the rename, after which nothing is left at the source path to ask.
    const Status moved = TRY(status(request.source));
    TRY(rename(request.source, request.destination,
               request.overwrite ? IfExists::Replace : IfExists::Fail));
    if (request.callbacks.onCompleted) {
        // Holds the folder open while the callback uses its descriptor.
        const Place place = TRY(locate(request.destination, Intent::Write));
        const Path path = moved.isFolder() ? request.destination.asFolder() : request.destination;
        request.callbacks.onCompleted({path, moved, place.folder.get(), place.name});
    }
    return {};
}

int runMove(const NodeCopy::Request& request) {
    const NodeCopy::Callbacks& callbacks = request.callbacks;
    if (callbacks.shouldCancel && callbacks.shouldCancel())
        return NodeCopy::canceled;
    // Flags that cannot be read count as 0, which leaves the verdict to the rename.
    if (flags(request.source).value_or(0) & (flag::userImmutable | flag::systemImmutable))
        return NodeCopy::accessDenied;

    const auto moved = moveItem(request);
    if (moved)
        return NodeCopy::success;
    if (callbacks.onFailure)
        callbacks.onFailure({request.source, request.destination, moved.error()});
    return static_cast<int>(moved.error().code());
}

} // namespace

Result<void> NodeCopy::CompletedItem::setOwner(Owner owner) const {
    const Node node{folder, name};
    const std::string capabilityKey = "security.capability";
    // Capabilities mean something only on a program.
    const bool isProgram = status.isFile() && (status.mode & 0111) != 0;
    // Has to be read before the owner changes. Mode 0644 has no execute bit and skips the lookup;
    // a failed read counts as no capability.
    const std::string capability = isProgram ? node.attribute(capabilityKey).value_or("") : "";

    TRY(node.setOwner(owner));
    if (!capability.empty())
        TRY(node.setAttribute(capabilityKey, capability));
    return {};
}

Result<void> NodeCopy::CompletedItem::restoreSetIdBits() const {
    // The two bits are 06000, so 0755 needs nothing, while 04755 is set again in full. This
    // belongs after setOwner(), which would clear them once more.
    if ((status.mode & (S_ISUID | S_ISGID)) == 0)
        return {};
    return Node{folder, name}.setMode(status.mode);
}

NodeCopy::Outcome NodeCopy::run(const Request& request) {
    const int status = request.kind == Kind::Move ? runMove(request) : TreeCopy(request).run();
    return {status, status == success ? std::optional(request.destination) : std::nullopt};
}

} // namespace portavo::files
