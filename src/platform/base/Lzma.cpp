/*
 * Unpacks LZMA and xz data in memory with libarchive, whose raw format presents the decompressed
 * bytes as a single entry without looking for an archive inside.
 */
#include "platform/base/Lzma.h"

#include <archive.h>

#include <array>
#include <memory>

// libarchive's type is called "archive", as is one of our namespaces.
using ArchiveReader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

namespace portavo::lzma {

Result<std::string> decompress(std::string_view compressed) {
    const ArchiveReader reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_lzma(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_raw(reader.get());

    archive_entry* entry = nullptr;
    // The raw format accepts any bytes, so plain input would come back unchanged as a success.
    // Finding no filter in use exposes that case; the filters are known only once the header is
    // read, hence the order.
    if (archive_read_open_memory(reader.get(), compressed.data(), compressed.size()) !=
            ARCHIVE_OK ||
        archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK ||
        archive_filter_code(reader.get(), 0) == ARCHIVE_FILTER_NONE)
        return fail(PlatformError::Malformed, "The data is no LZMA stream.");

    std::string result;
    std::array<char, 16384> buffer;
    // Zero ends the data and a negative length is an error, which discards what was unpacked so
    // far.
    while (const auto length = archive_read_data(reader.get(), buffer.data(), buffer.size())) {
        if (length < 0)
            return fail(PlatformError::Malformed, "The LZMA stream is damaged.");
        result.append(buffer.data(), static_cast<std::size_t>(length));
    }
    return result;
}

} // namespace portavo::lzma
