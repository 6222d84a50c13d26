/*
 * Turns one item of a copy into the dictionary that crosses the network, and back. toValue leaves
 * out optional parts that are not set, and fromValue reads an absent key as the same default, so
 * the two must change together. fromValue also checks what the writer relies on: the range of the
 * type, the order and bounds of the extents, and which parts may occur together.
 */
#include "networking/actions/PVNCopyEntry.h"

#include <fmt/format.h>

namespace portavo {
namespace {

// Names and attribute values on Linux are bytes that need not be valid text, so they travel as
// Data.
Value bytes(const std::string& text) {
    return Data{text};
}

std::optional<std::string> bytesOf(const Value& value) {
    if (auto data = value.asData())
        return std::move(data->bytes);
    return std::nullopt;
}

Value timestamp(files::Timestamp time) {
    return Array{time.seconds, time.nanoseconds};
}

// Anything but two parts gives a default Timestamp instead of an error. The remainder keeps the
// nanoseconds below one second without carrying: 1,500,000,000 becomes 500,000,000.
files::Timestamp timestampOf(const Value& value) {
    const Array& parts = value.array();
    if (parts.size() != 2)
        return {};
    return {parts[0].asInteger().value_or(0),
            static_cast<std::uint32_t>(parts[1].asUnsigned().value_or(0) % 1'000'000'000)};
}

Error malformedEntry(std::string_view what) {
    return Error(PlatformError::Malformed, fmt::format("A copy entry with {}", what));
}

} // namespace

// Zero for an entry without extents, such as one with inline contents. After fromValue the sum
// cannot overflow or pass `size`, because the ranges do not overlap and lie inside the file.
std::uint64_t PVNCopyEntry::streamedSize() const {
    std::uint64_t total = 0;
    for (const auto& [offset, length] : extents)
        total += length;
    return total;
}

Value PVNCopyEntry::toValue() const {
    Dictionary entry;
    put(entry, "Path", bytes(path));
    if (leave) {
        put(entry, "Leave", true);
        if (error)
            put(entry, "Error", *error);
        return entry;
    }
    if (error) {
        put(entry, "Error", *error);
        return entry;
    }
    put(entry, "Type", static_cast<std::int64_t>(type));
    put(entry, "Mode", mode);
    put(entry, "UID", owner.user);
    put(entry, "GID", owner.group);
    put(entry, "ATime", timestamp(accessed));
    put(entry, "MTime", timestamp(modified));
    put(entry, "Size", size);
    if (!attributes.empty()) {
        Dictionary named;
        for (const auto& [name, value] : attributes)
            put(named, name, bytes(value));
        put(entry, "Attributes", std::move(named));
    }
    if (linkTarget)
        put(entry, "Link", bytes(*linkTarget));
    if (hardLinkTo)
        put(entry, "HardLink", bytes(*hardLinkTo));
    if (device != 0)
        put(entry, "Device", device);
    if (isBlockDevice)
        put(entry, "Block", true);
    if (contents)
        put(entry, "Contents", bytes(*contents));
    if (!extents.empty()) {
        Array ranges;
        for (const auto& [offset, length] : extents)
            ranges.emplace_back(Array{offset, length});
        put(entry, "Extents", std::move(ranges));
    }
    if (ranged)
        put(entry, "Ranged", true);
    return entry;
}

Result<PVNCopyEntry> PVNCopyEntry::fromValue(const Value& value) {
    if (!value.is(Value::Kind::Dictionary))
        return fail(malformedEntry("no dictionary"));
    PVNCopyEntry entry;
    auto path = bytesOf(value["Path"]);
    if (!path)
        return fail(malformedEntry("no path"));
    entry.path = std::move(*path);
    // Read before `Leave` is looked at, because either entry of a folder can carry an error.
    entry.error = value["Error"].asString();
    if (value["Leave"].isTrue()) {
        entry.leave = true;
        return entry;
    }
    if (entry.error)
        return entry;

    const auto type = value["Type"].asInteger();
    if (!type || *type < 0 || *type > static_cast<std::int64_t>(files::Type::Device))
        return fail(malformedEntry("no known type"));
    entry.type = static_cast<files::Type>(*type);
    // Keeps the permission, set-id and sticky bits and drops the file type bits: 0100644 becomes
    // 0644.
    entry.mode = static_cast<unsigned>(value["Mode"].asUnsigned().value_or(0) & 07777);
    entry.owner = {static_cast<std::uint32_t>(value["UID"].asUnsigned().value_or(0)),
                   static_cast<std::uint32_t>(value["GID"].asUnsigned().value_or(0))};
    entry.accessed = timestampOf(value["ATime"]);
    entry.modified = timestampOf(value["MTime"]);
    entry.size = value["Size"].asUnsigned().value_or(0);
    for (const auto& [name, attribute] : value["Attributes"].dictionary()) {
        auto contents = bytesOf(attribute);
        if (!contents)
            return fail(malformedEntry("an attribute that is no data"));
        entry.attributes.emplace_back(name, std::move(*contents));
    }
    entry.linkTarget = bytesOf(value["Link"]);
    entry.hardLinkTo = bytesOf(value["HardLink"]);
    entry.device = value["Device"].asUnsigned().value_or(0);
    entry.isBlockDevice = value["Block"].isTrue();
    entry.contents = bytesOf(value["Contents"]);
    std::uint64_t end = 0;
    for (const Value& range : value["Extents"].array()) {
        const Array& pair = range.array();
        // A range that is not a pair counts as missing numbers and is refused below. The bound is
        // tested by subtraction, after the length is known to fit, so nothing wraps: in a file of
        // 100 bytes, offset 90 with length 20 fails because 90 exceeds 100 - 20.
        const auto offset = pair.size() == 2 ? pair[0].asUnsigned() : std::nullopt;
        const auto length = pair.size() == 2 ? pair[1].asUnsigned() : std::nullopt;
        // In order, apart, and inside the file: a writer can then trust them.
        if (!offset || !length || *offset < end || *length > entry.size ||
            *offset > entry.size - *length)
            return fail(malformedEntry("extents outside its file"));
        entry.extents.emplace_back(*offset, *length);
        end = *offset + *length;
    }
    entry.ranged = value["Ranged"].isTrue();
    // The writer hands a ranged entry to writeRangedFile before it looks at the type, so the type
    // has to be settled here.
    if (entry.ranged && (entry.type != files::Type::File || entry.contents || entry.hardLinkTo))
        return fail(malformedEntry("ranges of something that is no file's data"));
    // makeOther dereferences the target of a link without a test of its own.
    if (entry.type == files::Type::Link && !entry.linkTarget)
        return fail(malformedEntry("a link without its target"));
    if (entry.contents && entry.contents->size() != entry.size)
        return fail(malformedEntry("contents of another size"));
    return entry;
}

} // namespace portavo
