#include "networking/actions/PVNCopyAction.h"

#include "networking/PVNStream.h"
#include "networking/actions/PVNCopyEntry.h"
#include "networking/actions/PVNEntryWriter.h"

namespace portavo {

PVNCopyAction::PVNCopyAction(Path source, Path destination,
                             std::optional<PVNCopyPosition> restartPoint,
                             std::vector<std::string> excludedPaths, Dictionary options)
    : m_source(std::move(source)),
      m_destination(std::move(destination)),
      m_excludedPaths(std::move(excludedPaths)),
      m_options(std::move(options)),
      m_reached(std::move(restartPoint)) {}

std::vector<std::string> PVNCopyAction::failedPaths() const {
    return {m_failedPaths.begin(), m_failedPaths.end()};
}

std::string PVNCopyAction::description() const {
    return fmt::format("<{} {}: {} -> {}, {} excluded>", descriptionForActionID(actionID()),
                       uniqueID(), m_source, m_destination, m_excludedPaths.size());
}

Value PVNCopyAction::request() const {
    Dictionary request{{"Source", Data{m_source.string()}}};
    Array excluded;
    for (const std::string& path : m_excludedPaths)
        excluded.emplace_back(Data{path});
    put(request, "Excluded", std::move(excluded));
    if (m_reached)
        put(request, "ResumeAfter", m_reached->toValue());
    if (!m_options.empty())
        put(request, "Options", m_options);
    return request;
}

Error PVNCopyAction::fatal(std::string message, std::optional<Error> cause) const {
    Error error(errorDomain(), 1, std::move(message));
    return cause ? error.causedBy(*cause) : error;
}

Result<void> PVNCopyAction::exchange(PVNStream& stream) {
    PVNEntryWriter::Callbacks callbacks{
        .translateOwner =
            [this](files::Owner owner, unsigned mode) {
                return translatedOwner(owner, mode).value_or(owner);
            },
        .onProgress = [this](const std::string& path,
                             std::uint64_t bytes) { fileProgress(path, bytes); },
        .onFailure =
            [this](const std::string& path, const Error& error) {
                if (m_failedPaths.insert(path).second)
                    fileFailed(path, error);
            },
    };
    // Reports go out once, also over sends: an item that an earlier send wrote is not reported
    // again when a folder around it is written once more.
    // Files finish in any order within a batch, so what was reported is judged by where this
    // send began, and the send after a break resumes after the furthest item.
    const std::optional<PVNCopyPosition> resumedFrom = m_reached;
    callbacks.onFinished = [this, resumedFrom](const std::string& path, const files::Status& status,
                                               std::uint64_t size) {
        const auto position = PVNCopyPosition::of(path, status.isFolder());
        if (resumedFrom && position <= *resumedFrom)
            return;
        if (!m_reached || *m_reached < position)
            m_reached = position;
        fileFinished(path, status, size);
    };

    auto writer = PVNEntryWriter::create(m_destination, std::move(callbacks));
    if (!writer) {
        Error error = fatal("The destination could not be written", writer.error());
        fatalError(error);
        return fail(error);
    }
    while (true) {
        if (m_shouldContinue && !m_shouldContinue())
            return fail(PVNetworkActionErrorDomain, PVNetworkActionError::Stopped,
                        "The copy was stopped.");
        auto message = PVNActionMessage::receive(stream);
        if (!message)
            return fail(
                message.error().domain() == PVNStreamErrorDomain
                    ? noAnswer(message.error())
                    : fatal("The source sent something other than a copy", message.error()));
        switch (message->tag) {
        case PVNActionMessage::Tag::Entries: {
            const Value batch = TRY(message->value());
            for (const Value& value : batch.array()) {
                auto entry = PVNCopyEntry::fromValue(value);
                if (!entry) {
                    Error error = fatal("The source sent a damaged entry", entry.error());
                    fatalError(error);
                    return fail(error);
                }
                if (auto refusal = acceptEntry(*entry)) {
                    writer->refuse(entry->path, *refusal);
                    continue;
                }
                auto written = writer->write(std::move(*entry));
                if (!written) {
                    Error error = fatal("The copy could not go on", written.error());
                    fatalError(error);
                    return fail(error);
                }
            }
            break;
        }
        case PVNActionMessage::Tag::Data:
            if (auto written = writer->writeData(*message->dataOffset(), message->data());
                !written) {
                Error error = fatal("The copy could not go on", written.error());
                fatalError(error);
                return fail(error);
            }
            break;
        case PVNActionMessage::Tag::Answer: {
            TRY(writer->finish());
            (void)TRY(readAnswer(*message));
            return {};
        }
        default:
            return fail(fatal("The source sent something other than a copy"));
        }
    }
}

} // namespace portavo
