#pragma once

#include "platform/base/values/Value.h"
#include "platform/ipc/Protocol.h"

#include <optional>
#include <string_view>

namespace portavo {

/// The document renderer, a program of its own so that the daemon never loads a toolkit. It
/// serves the superuser alone, one connection, and ends with it.
class QuarantineDocumentGenerationProtocol {
public:
    static constexpr std::string_view serviceName =
        "com.quinvo.korlane.Portavo.QuarantineDocumentGeneration";
    /// The installed tool that offers the service.
    static constexpr std::string_view toolPath = "/usr/libexec/portavo-render";
    /// What the tool prints once it listens.
    static constexpr std::string_view readyLine = "listening\n";

    virtual ~QuarantineDocumentGenerationProtocol() = default;

    /// Rich text as PVRichText gives it; the reply is the bytes of a PDF file, or none.
    virtual void renderPDF(const Value& attributedString,
                           ipc::Reply<std::optional<Data>> reply) = 0;

    using Self = QuarantineDocumentGenerationProtocol;
    using Operations = ipc::Operations<&Self::renderPDF>;
    static constexpr ipc::ClassNames allowedClasses{};
};

} // namespace portavo
