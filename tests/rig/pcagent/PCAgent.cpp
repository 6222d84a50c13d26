/*
 * Answers a migration target's requests out of a folder, one request per stream, and turns the
 * progress of each copy into named events at which the network link can be cut. A request is
 * received, dispatched by its action number and answered or refused on the same stream. Copies run
 * through a wrapping stream that reads each outgoing message's tag and reports the event before
 * passing the message on. The log, the event counters and the labels still to cut are shared by
 * all streams and guarded by locks.
 */
#include "rig/pcagent/PCAgent.h"

#include "networking/actions/PVNAction.h"
#include "networking/actions/PVNActionMessage.h"
#include "networking/actions/PVNCopyEntry.h"
#include "networking/actions/PVNCopyPosition.h"
#include "networking/actions/source/PVNSourceArchiver.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/Walker.h"
#include "platform/system/processes/Process.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace portavo::test {
namespace {

using Tag = PVNActionMessage::Tag;

Result<void> answer(PVNStream& stream, Value result) {
    Dictionary answer{{"ReturnCode", 0}};
    put(answer, "Result", std::move(result));
    return PVNActionMessage::sendValue(stream, Tag::Answer, std::move(answer));
}

// A refusal travels under the same tag as an answer; only the nonzero ReturnCode tells them apart.
Result<void> refuse(PVNStream& stream, std::string why) {
    return PVNActionMessage::sendValue(stream, Tag::Answer,
                                       Dictionary{{"ReturnCode", -1}, {"Refused", std::move(why)}});
}

/// A component of the profile, with the user it belongs to.
struct Found {
    Value component;
    std::optional<std::string> user;
    std::optional<std::string> home;
};

// Searches depth first: a component is tested before its subcomponents, and the shared `found`
// stops the search at every level after the first match. User and home are handed down unchanged,
// so a nested component belongs to the user it was reached from.
void find(const Value& components, std::int64_t identifier, const std::optional<std::string>& user,
          const std::optional<std::string>& home, std::optional<Found>& found) {
    for (const Value& component : components.array()) {
        if (found)
            return;
        if (component["id"].asInteger() == identifier) {
            found = Found{component, user, home};
            return;
        }
        find(component["subcomponents"], identifier, user, home, found);
    }
}

// Users are searched first, so an identifier listed in both places is taken as the user's. A
// component found outside the users has neither user nor home, and copyComponent chooses its
// domain by that.
std::optional<Found> findComponent(const Value& profile, std::int64_t identifier) {
    std::optional<Found> found;
    for (const Value& user : profile["users"].array())
        find(user["components"], identifier, user["shortname"].asString(),
             user["attributes"]["homeDirectoryPath"].asString(), found);
    find(profile["components"], identifier, std::nullopt, std::nullopt, found);
    return found;
}

// Dots separate the parts of a domain, so a dot inside a name has to be hidden: "anna.lee" becomes
// "anna%2Elee", and "user.anna%2Elee.music" still has three parts.
std::string encoded(std::string_view component) {
    return text::replaceAll(component, ".", "%2E");
}

// A type that is not listed, the empty one included, counts as plain files. The transparent
// comparison lets the map be searched by a string_view without building a string.
std::string subtypeOf(std::string_view type) {
    static const std::map<std::string, std::string, std::less<>> subtypes{
        {"Documents", "documents"},     {"Music", "music"},
        {"Pictures", "pictures"},       {"Movies", "movies"},
        {"Desktop", "desktop"},         {"Downloads", "downloads"},
        {"Bookmarks", "bookmarks"},     {"Contacts", "contacts"},
        {"CalendarSets", "calendars"},  {"CalendarSet", "calendars"},
        {"ReminderLists", "reminders"}, {"ReminderList", "reminders"},
        {"UserSettings", "settings"},
    };
    const auto found = subtypes.find(type);
    return found == subtypes.end() ? "file" : found->second;
}

/// "C:\Users\anna" as its components, the drive first: "C", "Users", "anna".
std::vector<std::string> componentsOfPCPath(std::string_view path) {
    // Both kinds of slash separate, and empty parts are dropped, so doubled or trailing separators
    // change nothing.
    std::vector<std::string> parts;
    for (std::string& part : text::split(text::replaceAll(path, "\\", "/"), "/"))
        if (!part.empty())
            parts.push_back(std::move(part));
    // Only a two-character first part ending in a colon is taken as a drive: "c:" becomes "C",
    // matching the disk folder's name. Other first parts stay as they are.
    if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':')
        parts.front() = std::string(1, static_cast<char>(std::toupper(parts.front()[0])));
    return parts;
}

} // namespace

/// A copy's stream, whose messages are the agent's events: each is told as it goes out.
class PCAgentHandler::Watched final : public PVNStream {
public:
    // Holds references only, so the agent and the inner stream must outlive it; handle keeps it on
    // the stack for the length of one copy.
    Watched(PCAgentHandler& agent, PVNStream& stream, std::string copy)
        : m_agent(agent), m_stream(stream), m_copy(std::move(copy)) {}

    std::uint32_t actionID() const override { return m_stream.actionID(); }
    Result<void> send(std::string_view message) override {
        // An empty message has no first byte to read a tag from, so it is passed on uncounted.
        if (message.empty())
            return m_stream.send(message);
        switch (static_cast<Tag>(message.front())) {
        case Tag::Entries:
            // Reported before sending, so a cut at this label comes before the batch goes out.
            m_agent.reached(fmt::format("{} entries {}", m_copy, ++m_entries));
            return m_stream.send(message);
        case Tag::Data: {
            // Halfway through, so that the file is cut off in its middle.
            const std::string label = fmt::format("{} data {} half", m_copy, ++m_data);
            // The message is sent as two with adjoining offsets, whether or not a cut is planned.
            // For 524288 bytes at offset 524288, the first half goes to 524288 and the second,
            // after the event, to 786432. Without an offset or with fewer than two bytes there is
            // nothing to split, and the message goes out whole after the event.
            const PVNActionMessage data{Tag::Data, std::string(message)};
            const auto offset = data.dataOffset();
            if (!offset || data.data().size() < 2) {
                m_agent.reached(label);
                return m_stream.send(message);
            }
            const std::string_view bytes = data.data();
            const std::size_t half = bytes.size() / 2;
            TRY(PVNActionMessage::sendData(m_stream, *offset, bytes.substr(0, half)));
            m_agent.reached(label);
            return PVNActionMessage::sendData(m_stream, *offset + half, bytes.substr(half));
        }
        case Tag::Answer:
            m_agent.reached(m_copy + " answer");
            // A failed send returns here, so "answered" is told only after the answer was handed
            // to the inner stream successfully.
            TRY(m_stream.send(message));
            m_agent.reached(m_copy + " answered");
            return {};
        default:
            return m_stream.send(message);
        }
    }
    Result<std::string> receive() override { return m_stream.receive(); }
    bool waitForMessage(Seconds limit) override { return m_stream.waitForMessage(limit); }
    bool isOpen() const override { return m_stream.isOpen(); }
    void close() override { m_stream.close(); }

private:
    PCAgentHandler& m_agent;
    PVNStream& m_stream;
    const std::string m_copy;
    std::uint64_t m_entries = 0;
    std::uint64_t m_data = 0;
};

// The labels are copied from the member m_cut, as the parameter has been moved from by then. This
// relies on m_cut being declared before m_cutsToCome.
PCAgentHandler::PCAgentHandler(const Path& folder, std::function<void(std::string_view line)> tell,
                               std::optional<Value> profile, Seconds pace, std::optional<Cut> cut)
    : m_folder(folder.asFolder()),
      m_tell(std::move(tell)),
      m_profile(std::move(profile)),
      m_pace(pace),
      m_cut(std::move(cut)),
      m_cutsToCome(m_cut ? m_cut->at : std::vector<std::string>()) {
    if (auto confined = files::Anchor::confine(m_folder, files::Anchor::Access::ReadOnly))
        m_confinement.emplace(std::move(*confined));
}

// Runs on the thread of the stream that caused the event, so the message due next waits until the
// cut is made. Without a planned cut nothing is told at all.
void PCAgentHandler::reached(const std::string& label) {
    if (!m_cut)
        return;
    tell("event " + label);
    // Looking up and removing the label happen under one lock, so each label cuts once even if two
    // streams reach it together. All equal labels go at once, so listing one twice does not cut
    // twice.
    const bool isCut = m_cutsToCome.with(
        [&](std::vector<std::string>& labels) { return std::erase(labels, label) > 0; });
    if (!isCut)
        return;
    // Here the line has to come before the wait, because it is the test's signal to take its end
    // down.
    if (m_cut->byTarget) {
        tell("cut at " + label);
        waitForNoCarrier();
        return;
    }
    // In this case the link goes down first, so whoever hears the line can count on the attempt
    // having been made.
    setLink(false);
    tell("cut at " + label);
    // The link is restored from another thread, so that the copy runs on into the dead link
    // instead of pausing until it is back. The thread uses this object, which is why m_restoring
    // joins it on destruction.
    m_restoring.threads.with([&](std::vector<std::thread>& restoring) {
        restoring.emplace_back([this] {
            std::this_thread::sleep_for(m_cut->lasting);
            setLink(true);
            tell("restored");
        });
    });
}

// Reads m_cut without a check, so it may be called only when a cut was given. A failure is told
// but not returned, and the caller goes on.
void PCAgentHandler::setLink(bool up) const {
    const auto changed = Process::run(
        {.program = HostPath("/usr/sbin/ip"),
         .arguments = {"link", "set", m_cut->link, up ? "up" : "down"},
         .onErrorOutput = [this](std::string_view bytes) { tell(fmt::format("ip: {}", bytes)); }});
    if (!changed || !changed->succeeded())
        tell(fmt::format("The link could not be set {}", up ? "up" : "down"));
}

// Polls about every 10 milliseconds for up to 30 seconds. A failed run of the program leaves the
// output empty and is simply tried again; after the time limit the copy goes on regardless.
void PCAgentHandler::waitForNoCarrier() const {
    for (const auto until = Clock::now() + Seconds(30); Clock::now() < until;) {
        std::string shown;
        (void)Process::run({.program = HostPath("/usr/sbin/ip"),
                            .arguments = {"-o", "link", "show", "dev", m_cut->link},
                            .onOutput = [&](std::string_view bytes) { shown += bytes; }});
        if (shown.contains("NO-CARRIER"))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tell("The other end of the link stayed up");
}

// A new name starts at zero in the map, so the first call returns 1. Counting and reading under
// one lock gives simultaneous streams different numbers.
std::uint64_t PCAgentHandler::counted(std::string_view event) {
    return m_counts.with([&](auto& counts) { return ++counts[std::string(event)]; });
}

// The line is logged even when nobody listens. The lock covers only the log, so m_tell can be
// called from several threads at once and must cope with that.
void PCAgentHandler::tell(std::string_view line) const {
    m_log.with([&](std::vector<std::string>& log) { log.emplace_back(line); });
    if (m_tell)
        m_tell(line);
}

// The file is read anew at each call, so a change to it shows in the next request. One that cannot
// be read counts as an empty profile, in which no component is found.
Value PCAgentHandler::profile() const {
    if (m_profile)
        return *m_profile;
    return plist::read(m_folder / "profile.plist").value_or(Value(Dictionary{}));
}

std::optional<Path> PCAgentHandler::folderOf(std::string_view pcPath) const {
    const std::vector<std::string> parts = componentsOfPCPath(pcPath);
    // The first part must be a single character, the name of a disk folder. "\\server\share"
    // begins with "server" and so has no folder here.
    if (parts.empty() || parts.front().size() != 1)
        return std::nullopt;
    // "C:\Users\anna" becomes "C/Users/anna". The slash put in front gives the clamping a root to
    // stop at, and is taken off again so that the result joins below m_folder.
    Path relative;
    for (const std::string& part : parts)
        relative = relative.empty() ? Path(part) : relative / Path(part);
    // Clamped, so that ".." stays on the PC's disks.
    return m_folder / Path("/" + relative.string()).clamped().string().substr(1);
}

// A stream that fails or opens with something other than a request ends without an answer. Errors
// while answering are dropped, as there is no caller to report them to.
void PCAgentHandler::handleStream(PVNStream& stream) {
    auto message = PVNActionMessage::receive(stream);
    if (!message || message->tag != Tag::Request)
        return;
    auto request = message->value();
    if (!request || !request->is(Value::Kind::Dictionary)) {
        (void)refuse(stream, "A request that is no dictionary");
        return;
    }
    (void)handle(stream, stream.actionID(), *request);
}

Result<void> PCAgentHandler::handle(PVNStream& stream, std::uint32_t actionID,
                                    const Value& request) {
    switch (static_cast<PVNActionID>(actionID)) {
    case PVNActionID::WindowsSystemProfile:
        tell("profile");
        return answer(stream, profile());
    case PVNActionID::WindowsSizing: {
        // Sizing runs to its end within its own request, so a cancellation has nothing to stop and
        // is just acknowledged.
        if (request["Cancel"].isTrue()) {
            tell("cancel sizing");
            return answer(stream, Dictionary{});
        }
        const auto identifier = request["ComponentID"].asInteger();
        const auto found = identifier ? findComponent(profile(), *identifier) : std::nullopt;
        if (!found)
            return refuse(stream, "No such component");
        tell(fmt::format("size {}", *identifier));
        // Only regular files count. A component without a usable RootURL is still answered, with a
        // total of 0.
        std::uint64_t total = 0;
        if (const auto root = found->component["attributes"]["RootURL"].asString())
            if (const auto folder = folderOf(*root))
                for (files::Walker walker(*folder); const auto* entry = walker.next();)
                    if (entry->visit == files::Walker::Visit::Item && entry->status.isFile())
                        total += entry->status.size;
        return answer(stream, Dictionary{{"result", total}});
    }
    case PVNActionID::WindowsLog: {
        // Told before the log is joined, so the answer includes this request's own line.
        tell("log");
        return answer(stream, Dictionary{{"Log", text::join(m_log.get(), "\n")}});
    }
    case PVNActionID::WindowsDelegate:
        tell("message " + request.description());
        for (const std::string_view key : {"started", "finished"}) {
            // The flag is tested first, so only messages that carry it are counted, and only the
            // first of each kind becomes an event.
            if (request[key].isTrue() && counted(key) == 1)
                reached(fmt::format("message {}", key));
        }
        return answer(stream, Dictionary{});
    case PVNActionID::WindowsPathInfo:
        reached(fmt::format("path info {}", counted("path info")));
        return pathInfo(stream, request);
    case PVNActionID::WindowsCopy: {
        // Component and path copies draw from the same counter, which gives each copy its own
        // number whichever way it was asked for.
        const std::string copy = fmt::format("copy {}", counted("copy"));
        reached(copy);
        Watched watched(*this, stream, copy);
        return copyComponent(watched, request);
    }
    case PVNActionID::WindowsCopyPath: {
        const std::string copy = fmt::format("copy {}", counted("copy"));
        reached(copy);
        Watched watched(*this, stream, copy);
        const auto source = request["Source"].asString();
        const auto folder = source ? folderOf(*source) : std::nullopt;
        // This refusal goes to the plain stream, so it raises no "answer" event, unlike a refusal
        // inside copyComponent, which passes through the watched one.
        if (!folder)
            return refuse(stream, "A copy without a path of the PC");
        tell("copy path " + *source);
        return PVNSourceArchiver::stream(
            watched, {.item = folder->withoutTrailingSlash(),
                      .excludedPaths = {},
                      .resumeAfter = PVNCopyPosition::fromValue(request["ResumeAfter"])});
    }
    default:
        return refuse(stream, fmt::format("Action {} is not served by a PC", actionID));
    }
}

Result<void> PCAgentHandler::pathInfo(PVNStream& stream, const Value& request) {
    const bool sizeFolders = request["SizeDirectories"].isTrue();
    Dictionary result;
    for (const std::string& path : request["Paths"].strings()) {
        const auto folder = folderOf(path);
        const auto status = folder ? files::status(*folder)
                                   : Result<files::Status>(fail(PlatformError::Failed, "none"));
        // A path that is malformed or does not exist is left out of the result rather than failing
        // the whole request.
        if (!status)
            continue;
        // A folder's size stays 0 unless SizeDirectories was set, which spares the walk through
        // everything below it.
        std::uint64_t size = status->isFile() ? status->size : 0;
        if (status->isFolder() && sizeFolders)
            for (files::Walker walker(*folder); const auto* entry = walker.next();)
                if (entry->visit == files::Walker::Visit::Item && entry->status.isFile())
                    size += entry->status.size;
        // folderOf accepted this path, so there is at least one part. The result is keyed by the
        // path as asked, while FullPath is tidied: "c:/Users//anna" gives "C:\Users\anna", and
        // "C:\" gives "C:".
        const std::vector<std::string> parts = componentsOfPCPath(path);
        std::string full = parts.front() + ":";
        for (std::size_t index = 1; index < parts.size(); ++index)
            full += "\\" + parts[index];
        result.emplace(path, Dictionary{{"Size", size}, {"FullPath", full}});
    }
    tell(fmt::format("path info {}", text::join(request["Paths"].strings(), ", ")));
    return answer(stream, std::move(result));
}

Result<void> PCAgentHandler::copyComponent(PVNStream& stream, const Value& request) {
    const auto identifier = request["ComponentID"].asInteger();
    const auto found = identifier ? findComponent(profile(), *identifier) : std::nullopt;
    if (!found)
        return refuse(stream, "No such component");
    const Value& component = found->component;
    const std::string type = component["type"].asString().value_or("");
    const std::string subtype = subtypeOf(type);
    // A user's component wins over its type: Music of "anna" goes to "user.anna.music". Without a
    // user, an OtherDisk named "D" goes to "disk.D.file" and the rest to "shared.pc.file".
    std::string domain;
    if (found->user)
        domain = fmt::format("user.{}.{}", encoded(*found->user), subtype);
    else if (type == "OtherDisk")
        domain = fmt::format("disk.{}.file", encoded(component["name"].asString().value_or("")));
    else
        domain = "shared.pc.file";

    const auto root = component["attributes"]["RootURL"].asString();
    const auto folder = root ? folderOf(*root) : std::nullopt;
    // A folder of a user's own lands where it stood in the PC's home.
    std::string prefix;
    if (found->user && found->home && root && subtype == "file") {
        const auto home = componentsOfPCPath(*found->home);
        const auto parts = componentsOfPCPath(*root);
        // The size test comes first, as it keeps std::equal from reading past the end of parts.
        // With the home "C:\Users\anna", the root "C:\Users\anna\Work\Old" gives the prefix
        // "Work/Old/"; a root outside the home gives none.
        if (parts.size() > home.size() && std::equal(home.begin(), home.end(), parts.begin()))
            for (std::size_t index = home.size(); index < parts.size(); ++index)
                prefix += parts[index] + "/";
    }
    tell(fmt::format("copy {}", *identifier));

    struct Item {
        std::string relative;
        Path path;
        files::Status status;
    };
    // The whole list is gathered before anything is sent, because resuming needs positions in a
    // settled order. If the folder is missing the list stays empty, and the copy is answered
    // without entries.
    std::vector<Item> items;
    if (folder && files::isFolder(*folder)) {
        for (files::Walker walker(folder->asFolder()); const auto* entry = walker.next();) {
            // Leaves out the root itself, the second visit to a folder on leaving it, and whatever
            // the walker could not read.
            if (entry->depth == 0 || entry->visit == files::Walker::Visit::LeaveFolder ||
                entry->error)
                continue;
            const auto relative = entry->path.relativeTo(folder->asFolder());
            if (!relative)
                continue;
            items.push_back(
                {relative->withoutTrailingSlash().string(), entry->path, entry->status});
        }
    }
    // Sorting makes the order independent of the walk, and puts a folder before its contents,
    // since "a" sorts before "a/b".
    std::ranges::sort(items, {}, &Item::relative);

    // ResumeAfter is a number of items here: 40 starts with the forty-first. This holds only while
    // the folder's contents stay the same between attempts. A number beyond the list sends no
    // entries, just the answer.
    const std::uint64_t skip = request["ResumeAfter"].asUnsigned().value_or(0);
    Array batch;
    // The batch is assigned anew after the move, as a moved-from array has no promised contents.
    // An empty batch sends nothing, so it raises no "entries" event either.
    const auto flush = [&]() -> Result<void> {
        if (batch.empty())
            return {};
        TRY(PVNActionMessage::sendValue(stream, Tag::Entries, Value(std::move(batch))));
        batch = {};
        return {};
    };
    for (std::size_t index = skip; index < items.size(); ++index) {
        const Item& item = items[index];
        // What is already batched goes out before the pause, so the target does not wait for it
        // any longer than needed.
        if (m_pace > Seconds(0)) {
            TRY(flush());
            std::this_thread::sleep_for(m_pace);
        }
        PVNCopyEntry entry{.path =
                               fmt::format("x-migration://{}/{}{}", domain, prefix, item.relative)};
        entry.type = item.status.type;
        entry.mode = item.status.mode & 0777;
        entry.accessed = item.status.accessed;
        entry.modified = item.status.modified;
        entry.size = item.status.isFile() ? item.status.size : 0;
        std::optional<std::string> contents;
        if (item.status.isFile()) {
            // A file that cannot be read is still listed, with the error in its entry, and the
            // copy goes on. A small one travels inside its entry; a larger one announces a single
            // extent over its whole length and sends the bytes afterwards.
            auto read = files::read(item.path);
            if (!read) {
                entry.error = read.error().message();
            } else if (read->size() <= PVNCopyEntry::inlineLimit) {
                entry.contents = std::move(*read);
            } else {
                entry.extents = {{0, read->size()}};
                contents = std::move(*read);
            }
        }
        batch.push_back(entry.toValue());
        // A cut may come between any two entries.
        if (contents || batch.size() >= 64 || m_cut)
            TRY(flush());
        // The data messages give an offset but no file name, so the entry had to be flushed just
        // before them. A file of 1200000 bytes goes out at the offsets 0, 524288 and 1048576, the
        // last piece holding 151424 bytes.
        if (contents)
            for (std::size_t offset = 0; offset < contents->size(); offset += 512 << 10)
                TRY(PVNActionMessage::sendData(
                    stream, offset, std::string_view(*contents).substr(offset, 512 << 10)));
    }
    // Sends the last, partly filled batch; the answer must come after it, as it closes the copy.
    TRY(flush());
    return answer(stream, Dictionary{});
}

} // namespace portavo::test
