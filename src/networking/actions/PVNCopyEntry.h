#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"
#include "platform/files/Files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace portavo {

/// One item of a copy as it crosses the network: what the source read of it, and its contents
/// when they are small. A folder comes twice, before and after its contents, so that its metadata
/// can be set once nothing more is written into it.
struct PVNCopyEntry {
    /// Contents of at most this size travel inside the entry.
    static constexpr std::uint64_t inlineLimit = 64 << 10;
    /// The data of a larger file travels in ranges of its own, when the target asks for that.
    static constexpr std::uint64_t rangedLimit = 16 << 20;

    /// Relative to the copied item, components joined by "/"; empty for the item itself.
    std::string path;
    /// The folder's second entry, which has nothing but the path.
    bool leave = false;
    /// The source could not read the item; nothing else is set.
    std::optional<std::string> error;

    files::Type type = files::Type::Unknown;
    unsigned mode = 0;
    files::Owner owner;
    files::Timestamp accessed;
    files::Timestamp modified;
    std::uint64_t size = 0;
    /// The item's extended attributes as Linux names them, flags and deny entries among them.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::optional<std::string> linkTarget;
    /// An earlier entry of the same copy that this one is another name of.
    std::optional<std::string> hardLinkTo;
    /// The number of a device, and whether it is one of blocks rather than characters.
    std::uint64_t device = 0;
    bool isBlockDevice = false;
    /// The whole contents of a small file.
    std::optional<std::string> contents;
    /// For a larger file: the (offset, length) ranges that hold data, in order. Data messages
    /// carry them; the rest of the file is a hole.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    /// The extents' data does not follow: the target fetches it (PVNFileRangeAction).
    bool ranged = false;

    std::uint64_t streamedSize() const;

    Value toValue() const;
    /// Checks the form only; the writer judges the path.
    static Result<PVNCopyEntry> fromValue(const Value& value);
};

} // namespace portavo
