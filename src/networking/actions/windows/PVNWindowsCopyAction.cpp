/*
 * Receives the files of one component from the agent on a PC and writes them where the delegate
 * places them. exchange() reads messages in turn: an entry closes the file before it and opens the
 * next through placeEntry(), data goes to the open file, and the answer closes the last one.
 * Trouble with a single file is recorded by refuse() and the copy goes on, while fatal() errors
 * end it. m_itemsDone counts settled entries, so that a later request can resume after them.
 */
#include "networking/actions/windows/PVNWindowsCopyAction.h"

#include "networking/PVNNetworkLog.h"
#include "networking/PVNStream.h"
#include "networking/actions/PVNCopyEntry.h"
#include "networking/actions/PVNEntryWriter.h"

#include <memory>

namespace portavo {
namespace {

using Code = PVNWindowsCopyActionError;

/// What the writer of one file tells of it.
struct FileOutcome {
    // The first failure only; later ones of the same file do not replace it.
    std::optional<Error> failure;
    /// Set while a cut link abandons the file: it is sent again, so it has not failed.
    bool abandoning = false;
    /// The file is whole on the disk and was reported.
    bool finished = false;
};

/// The file that is being written, and its writer.
struct OpenFile {
    // The name the agent gave, kept for refusals because the entry's own path is cleared before
    // writing.
    std::string location;
    PVNEntryWriter writer;
    std::shared_ptr<FileOutcome> outcome;
};

Error refusal(std::string message) {
    return Error(PlatformError::NotAllowed, std::move(message));
}

} // namespace

std::vector<std::string> PVNWindowsCopyAction::failedLocations() const {
    return {m_failedLocations.begin(), m_failedLocations.end()};
}

std::string PVNWindowsCopyAction::description() const {
    return fmt::format("<{} {}: component {}, {} bytes>", descriptionForActionID(actionID()),
                       uniqueID(), m_componentIdentifier, m_size);
}

// Refused entries are part of the count too, because the number stands for entries the agent has
// sent, not files written. With two files written and one refused, the request resumes after 3.
Value PVNWindowsCopyAction::request() const {
    Dictionary request{{"ComponentID", m_componentIdentifier}, {"Size", m_size}};
    if (m_itemsDone > 0)
        put(request, "ResumeAfter", m_itemsDone);
    return request;
}

// A location is logged only the first time it is refused. The count of items is left to the
// callers.
void PVNWindowsCopyAction::refuse(const std::string& location, const Error& why) {
    if (m_failedLocations.insert(location).second)
        PVNNetworkLog::error("Not writing {} of component {}: {}", location, m_componentIdentifier,
                             why.description());
}

// Lives for one exchange only, so a new connection starts with no open file and no remembered
// folder.
struct PVNWindowsCopyAction::Receiving {
    std::optional<OpenFile> current;
    std::optional<Path> madeFolder;
};

Error PVNWindowsCopyAction::fatal(std::string message, const Error& cause) const {
    return Error(PVNWindowsCopyActionErrorDomain, Code::CopyFailed,
                 fmt::format("Component {}: {}", m_componentIdentifier, std::move(message)))
        .causedBy(cause);
}

// Settles the open file, if there is one. An error from finish() itself ends the copy and leaves
// the item uncounted, while a failure that the writer reported through its callback concerns this
// file alone: it is refused, counted, and the copy goes on.
Result<void> PVNWindowsCopyAction::closeCurrent(Receiving& receiving) {
    std::optional<OpenFile>& current = receiving.current;
    if (!current)
        return {};
    OpenFile file = std::move(*current);
    current.reset();
    if (auto finished = file.writer.finish(); !finished)
        return fail(fatal("The copy could not go on", finished.error()));
    if (file.outcome->failure)
        refuse(file.location, *file.outcome->failure);
    ++m_itemsDone;
    return {};
}

// For a copy that ends early. The flag must be set before finish(), so that a failure reported
// from there is not taken for the file's own. A file that was reported finished is counted and not
// asked for again; a half-written one is not, so the next request resumes before it.
void PVNWindowsCopyAction::abandonCurrent(Receiving& receiving) {
    std::optional<OpenFile>& current = receiving.current;
    if (!current)
        return;
    current->outcome->abandoning = true;
    (void)current->writer.finish();
    if (current->outcome->finished)
        ++m_itemsDone;
    current.reset();
}

// Expects the previous file to be closed. Every entry settled here is counted at once, whether
// refused or a folder made; an opened file is counted later, by closeCurrent() or
// abandonCurrent(). Only a failed first write returns an error.
Result<void> PVNWindowsCopyAction::placeEntry(Receiving& receiving, PVNCopyEntry entry) {
    const std::string location = entry.path;
    if (entry.error) {
        refuse(location, Error(PlatformError::Failed, *entry.error));
        ++m_itemsDone;
        return {};
    }
    const bool isFileOrFolder =
        entry.type == files::Type::File || entry.type == files::Type::Folder;
    if (entry.leave || !isFileOrFolder || entry.hardLinkTo || entry.linkTarget) {
        refuse(location, refusal("Only files and folders are copied from a PC"));
        ++m_itemsDone;
        return {};
    }
    // Without a delegate there is no place, so every file and folder is refused. A relative place
    // is refused as well, as it would depend on the current directory.
    const std::optional<Path> place =
        m_delegate ? m_delegate->copyActionPathForXMURLString(*this, location) : std::nullopt;
    if (!place || place->empty() || !place->isAbsolute()) {
        // Its contents, if any follow, go nowhere.
        refuse(location, refusal("No place on this computer for the location"));
        ++m_itemsDone;
        return {};
    }
    if (entry.type == files::Type::Folder) {
        if (auto made = files::createFolders(place->asFolder()); !made)
            refuse(location, made.error());
        ++m_itemsDone;
        return {};
    }
    // Files of one folder come together: its parents are made once.
    if (const Path parent = place->withoutTrailingSlash().parent();
        parent != receiving.madeFolder) {
        if (auto parents = files::createFolders(parent); !parents) {
            refuse(location, parents.error());
            ++m_itemsDone;
            return {};
        }
        // Remembered only after success, so the next file of a folder that could not be made tries
        // again.
        receiving.madeFolder = parent;
    }
    // Shared because the callbacks move into the writer, and the writer into the open file, while
    // both sides still need the same outcome.
    auto outcome = std::make_shared<FileOutcome>();
    const PVNWindowsFile file{.path = location, .localPath = place->withoutTrailingSlash()};
    // Every file is given user 0 and group 0, whatever owner the entry names.
    PVNEntryWriter::Callbacks callbacks{
        .translateOwner = [](files::Owner, unsigned) { return files::Owner{0, 0}; },
        .onFinished =
            [this, file, outcome](const std::string&, const files::Status&, std::uint64_t size) {
                outcome->finished = true;
                if (m_delegate)
                    m_delegate->copyActionFinishedFile(*this, file, size);
            },
        .onProgress =
            [this, file](const std::string&, std::uint64_t bytes) {
                if (m_delegate)
                    m_delegate->copyActionUpdatedFile(*this, file, bytes);
            },
        .onFailure =
            [outcome](const std::string&, const Error& error) {
                if (!outcome->abandoning && !outcome->failure)
                    outcome->failure = error;
            },
    };
    auto writer = PVNEntryWriter::create(file.localPath, std::move(callbacks));
    if (!writer) {
        refuse(location, writer.error());
        ++m_itemsDone;
        return {};
    }
    // Whatever the agent says, nothing it writes runs with privileges or carries flags.
    entry.path.clear();
    // Keeps the nine permission bits and drops the set-ID and sticky bits: 04755 becomes 0755.
    entry.mode &= 0777;
    entry.attributes.clear();
    receiving.current.emplace(OpenFile{location, std::move(*writer), outcome});
    if (auto written = receiving.current->writer.write(std::move(entry)); !written) {
        receiving.current.reset();
        return fail(fatal("The copy could not go on", written.error()));
    }
    return {};
}

// Runs until the agent's answer, a stop or an error. Each early end settles the open file first,
// so that the count is right for the next request.
Result<void> PVNWindowsCopyAction::exchange(PVNStream& stream) {
    Receiving receiving;
    while (true) {
        // Asked once before each message, so a stop takes effect when the message in hand is done,
        // not while waiting for one.
        if (m_delegate && !m_delegate->copyActionShouldContinue(*this)) {
            abandonCurrent(receiving);
            return fail(PVNetworkActionErrorDomain, PVNetworkActionError::Stopped,
                        "The copy was stopped.");
        }
        auto message = PVNActionMessage::receive(stream);
        // A failure of the stream is reported through noAnswer(); one of any other kind means that
        // the message itself was bad and is fatal.
        if (!message) {
            abandonCurrent(receiving);
            return fail(message.error().domain() == PVNStreamErrorDomain
                            ? noAnswer(message.error())
                            : fatal("The agent sent something other than a copy", message.error()));
        }
        switch (message->tag) {
        case PVNActionMessage::Tag::Entries: {
            auto batch = message->value();
            if (!batch) {
                abandonCurrent(receiving);
                return fail(fatal("The agent sent a damaged batch", batch.error()));
            }
            for (const Value& value : batch->array()) {
                auto entry = PVNCopyEntry::fromValue(value);
                if (!entry) {
                    abandonCurrent(receiving);
                    return fail(fatal("The agent sent a damaged entry", entry.error()));
                }
                // A new entry is the sign that the data of the file before it is complete. Closing
                // comes first, as placeEntry() puts the next file in its place.
                TRY(closeCurrent(receiving));
                TRY(placeEntry(receiving, std::move(*entry)));
            }
            break;
        }
        case PVNActionMessage::Tag::Data:
            // Contents of a refused file go nowhere.
            if (receiving.current)
                if (auto written = receiving.current->writer.writeData(*message->dataOffset(),
                                                                       message->data());
                    !written) {
                    abandonCurrent(receiving);
                    return fail(fatal("The copy could not go on", written.error()));
                }
            break;
        // The last file has no entry after it and is closed here, before the refused locations are
        // looked at, so that its failure is among them. Refused files still let the exchange
        // succeed: the error is set on the action beside that result, with the locations attached,
        // including those of earlier exchanges.
        case PVNActionMessage::Tag::Answer: {
            TRY(closeCurrent(receiving));
            (void)TRY(readAnswer(*message));
            if (!m_failedLocations.empty())
                setError(Error(PVNWindowsCopyActionErrorDomain, Code::FilesRefused,
                               fmt::format("{} files of component {} were not written",
                                           m_failedLocations.size(), m_componentIdentifier))
                             .with("LocalizedRecoveryOptions", Value::arrayOf(failedLocations())));
            return {};
        }
        default:
            abandonCurrent(receiving);
            return fail(fatal("The agent sent something other than a copy",
                              Error(PlatformError::Malformed, "An unexpected message")));
        }
    }
}

} // namespace portavo
